# fish completion for lowren-tree: its options, and file names as the PATHs
# and the FILE of --files0-from.

complete -c lowren-tree -s f -d 'rename files whose names hold small letters too'
complete -c lowren-tree -s d -d 'rename directories too, to lower case'
complete -c lowren-tree -s D -d 'rename directories too, first letter capital'
complete -c lowren-tree -s n -l dry-run -d 'rename nothing; list what would be renamed'
complete -c lowren-tree -s v -l verbose -d 'list each rename, and names the rules leave alone'
complete -c lowren-tree -s x -l one-file-system -d 'stay on the file system of each PATH'
complete -c lowren-tree -s j -l jobs -x -d 'take N folders at once'
complete -c lowren-tree -s a -l all -d 'walk hidden entries and version-control folders too'
complete -c lowren-tree -s 0 -l null -d 'write names as they are, each ended by NUL'
complete -c lowren-tree -l exclude -x -d 'leave alone entries whose name matches PATTERN'
complete -c lowren-tree -l files0-from -r -F -d 'read the PATHs from FILE, each ended by NUL'
complete -c lowren-tree -l undo -r -F -d 'put back the names of the newest run, or of JOURNAL (--undo=JOURNAL)'
complete -c lowren-tree -l no-journal -d 'keep no journal of the renames (no --undo then)'
complete -c lowren-tree -s h -l help -d 'show the help and exit'
complete -c lowren-tree -l version -d 'show the version and exit'
