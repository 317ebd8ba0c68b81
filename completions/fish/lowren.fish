# fish completion for lowren and lowren-preview (installed under each name):
# file names, and as the first argument, where an argument that begins with
# "-" is the option group, the option letters.

set -l command (string replace -r '^(.*/)?(.*)\.fish$' '$2' -- (status filename))
set -l first '__fish_is_first_arg'
complete -c $command -n $first -s f -d 'rename files even when their names hold small letters'
complete -c $command -n $first -s d -d 'rename directories too, to lower case'
complete -c $command -n $first -s D -d 'rename directories too, first letter capital'
complete -c $command -n $first -s h -d 'show the usage text'
if test $command = lowren-preview
    complete -c $command -n $first -l help -d 'describe the preview (given alone)'
    complete -c $command -n $first -l version -d 'show the version (given alone)'
end
