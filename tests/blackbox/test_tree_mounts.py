"""lowren-tree where the tree crosses mounts and where permissions refuse:
a file system mounted inside the tree (walked, never renamed; not entered
with -x), a bind mount that makes a folder its own descendant, a read-only
folder and a sticky one for a user who owns neither. These need root (for
the mounts, and to act as the user nobody); run as another user they skip."""

import os
import pwd
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import mounts  # noqa: E402

tree_of = harness.tree_of


def require_root():
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounts and a second user need root")


# The runs rename T, which holds the mount points: each mount is taken down
# by its mount id, wherever it is then.
mount = mounts.mount


class Mounts(harness.TreeTest):

    def setUp(self):
        require_root()
        super().setUp()
        harness.make_tree(self.directory, ["T/A.TXT", "T/MNT/"])
        mount(self, ["-t", "tmpfs", "tmpfs"], os.path.join(self.directory, "T/MNT"))
        harness.make_tree(self.directory, ["T/MNT/B.TXT", "T/MNT/SUB/"])

    def test_a_mounted_file_system_is_walked_but_never_renamed(self):
        self.assertEqual(self.lowren_tree("-dv", "T"), (
            b"T/A.TXT -> T/a.txt\nT/MNT: a mount point: not renamed\n"
            b"T/MNT/B.TXT -> T/MNT/b.txt\nT/MNT/SUB -> T/MNT/sub\nT -> t\n", b"", 0))
        self.assertTree(tree_of([("t/a.txt", "T/A.TXT"), ("t/MNT/b.txt", "T/MNT/B.TXT"),
                                 "t/MNT/sub/"]))

    def test_one_file_system_enters_no_other(self):
        for arguments in (["-dvx", "T"], ["--one-file-system", "-dv", "T"]):
            with self.subTest(arguments):
                self.assertEqual(self.lowren_tree(*arguments), (
                    b"T/A.TXT -> T/a.txt\nT/MNT: on another file system: not entered (-x)\n"
                    b"T -> t\n", b"", 0))
                os.rename(os.path.join(self.directory, "t"), os.path.join(self.directory, "T"))
                os.rename(os.path.join(self.directory, "T/a.txt"),
                          os.path.join(self.directory, "T/A.TXT"))

    def test_a_path_that_is_a_mount_point_is_walked_on_its_own_file_system(self):
        self.assertEqual(self.lowren_tree("-dx", "T/MNT"), (b"", b"", 0))
        self.assertTree(tree_of(["T/A.TXT", ("T/MNT/b.txt", "T/MNT/B.TXT"), "T/MNT/sub/"]))

    def test_a_folder_that_holds_itself_is_not_entered(self):
        harness.make_tree(self.directory, ["T/MNT/LOOP/"])
        mount(self, ["--bind", os.path.join(self.directory, "T/MNT")],
              os.path.join(self.directory, "T/MNT/LOOP"))
        self.assertEqual(self.lowren_tree("T/MNT"), (
            b"", b"T/MNT/LOOP: a folder that holds itself (a loop of mounts): not entered\n", 2))
        self.assertTree(tree_of(["T/A.TXT", ("T/MNT/b.txt", "T/MNT/B.TXT"), "T/MNT/SUB/",
                                 "T/MNT/LOOP/"]) | {b"T/MNT/LOOP/b.txt": b"T/MNT/B.TXT",
                                                    b"T/MNT/LOOP/SUB": None,
                                                    b"T/MNT/LOOP/LOOP": None})


class Permissions(harness.TreeTest):
    """The run as the user nobody, who owns the tree but the folders made
    read-only or sticky for it."""

    def setUp(self):
        require_root()
        super().setUp()
        self.user = pwd.getpwnam("nobody")
        os.chmod(self.directory, 0o755)
        # The journals of nobody's runs, in a folder of its own.
        self.state = harness.temporary_directory(self, "lowren-state-")
        os.chmod(self.state, 0o755)
        os.chown(self.state, self.user.pw_uid, self.user.pw_gid)

    def tree_as_nobody(self, *arguments):
        return harness.run_as_user(self.user, harness.tree_program(), arguments, self.directory,
                                   env=dict(os.environ, XDG_STATE_HOME=self.state))

    def give_to_nobody(self):
        for directory, folders, files in os.walk(self.directory):
            for name in [directory] + [os.path.join(directory, f) for f in folders + files]:
                os.lchown(name, self.user.pw_uid, self.user.pw_gid)

    def test_a_read_only_folder(self):
        harness.make_tree(self.directory, ["T/RO/FILE.TXT", "T/OTHER.TXT"])
        self.give_to_nobody()
        os.chmod(os.path.join(self.directory, "T/RO"), 0o555)
        self.addCleanup(os.chmod, os.path.join(self.directory, "T/RO"), 0o755)
        refused = (b"T/OTHER.TXT -> T/other.txt\n",
                   b"T/RO/FILE.TXT: refused: no write permission on the folder\n", 2)
        self.assertEqual(self.tree_as_nobody("-n", "T"), refused)
        self.assertTree(tree_of(["T/RO/FILE.TXT", "T/OTHER.TXT"]))
        self.assertEqual(self.tree_as_nobody("-v", "T"), (
            refused[0] + b"T/RO: a directory; -d or -D renames it\n"
                         b"T: a directory; -d or -D renames it\n", refused[1], 2))
        self.assertTree(tree_of(["T/RO/FILE.TXT", ("T/other.txt", "T/OTHER.TXT")]))

    def test_a_sticky_folder_refuses_the_entries_of_others(self):
        harness.make_tree(self.directory, ["T/STICKY/FILE.TXT"])
        self.give_to_nobody()
        sticky = os.path.join(self.directory, "T/STICKY")
        for name in (sticky, os.path.join(sticky, "FILE.TXT")):
            os.lchown(name, 0, 0)
        os.chmod(sticky, 0o1777)
        # The dry run and the run name the sticky bit, not the permission
        # that the folder's mode grants.
        refused = (b"", b"T/STICKY/FILE.TXT: refused: a sticky folder, and neither it nor the "
                        b"entry is yours\n", 2)
        self.assertEqual(self.tree_as_nobody("-n", "T"), refused)
        self.assertEqual(self.tree_as_nobody("T"), refused)
        self.assertTree(tree_of(["T/STICKY/FILE.TXT"]))


if __name__ == "__main__":
    unittest.main()
