"""Deleting a folder tree, with links in it, through qvx_delete_tree in the test prefix.

Wine lists a host symbolic link to a folder as a directory reparse point (and cannot make a junction
or a link of its own), so the links here are made from the host side. Measured on Wine 8: a host
link to a file is listed as a plain file; opening either kind with FILE_FLAG_OPEN_REPARSE_POINT
opens the target (its attributes, no reparse tag, its final path), and deleting through that
handle, or with DeleteFile / RemoveDirectory by the link's name, removes the target. The deletion
recognises such a handle by its final path and leaves the link, reporting it.
"""
import json
import os

import pytest


@pytest.fixture
def delete_tree(wine, tool):
    def run(folder):
        result = wine.run(tool("qvx_delete_tree"), wine.windows_path(folder))
        return json.loads(result.stdout.decode("utf-8").strip().splitlines()[-1])
    return run


def outside_target(tmp_path):
    """A folder elsewhere that a link will lead to, with files that must survive."""
    target = tmp_path / "elsewhere"
    (target / "deep").mkdir(parents=True)
    (target / "keep.txt").write_text("keep")
    (target / "deep" / "keep.bin").write_bytes(b"\0" * 10)
    (target / "empty").mkdir()
    return target


def assert_untouched(target):
    assert (target / "keep.txt").read_text() == "keep"
    assert (target / "deep" / "keep.bin").read_bytes() == b"\0" * 10
    assert (target / "empty").is_dir()


def assert_link_removed_or_reported(link, out, wine):
    # Windows removes a link with RemoveDirectory; Wine cannot remove a host link through any call,
    # so there it stays and is reported.
    if os.path.lexists(link):
        assert os.path.islink(link)
        assert wine.windows_path(link) in out["not_deleted"] and out["ok"] is False
    else:
        assert out["not_deleted"] == []


# A link to a folder, to an empty folder (which a deletion through the link would remove) and to a
# file (which Wine lists as a plain file).
LINKS = {"planted": "", "to_empty": "empty", "to_file": "keep.txt"}


@pytest.mark.win32
@pytest.mark.parametrize("name", LINKS)
def test_link_inside_the_tree_is_not_followed(delete_tree, wine, tmp_path, name):
    target = outside_target(tmp_path)
    root = tmp_path / "Setup"
    (root / "sub").mkdir(parents=True)
    (root / "a.txt").write_text("a")
    (root / "sub" / "b.txt").write_text("b")
    link = root / "sub" / name
    link.symlink_to(target / LINKS[name])

    out = delete_tree(root)
    assert_untouched(target)
    assert not (root / "a.txt").exists() and not (root / "sub" / "b.txt").exists()
    assert_link_removed_or_reported(link, out, wine)
    assert not os.path.lexists(root) or os.listdir(root) == ["sub"]


@pytest.mark.parametrize("name", LINKS)
def test_root_that_is_a_link_is_not_followed(delete_tree, wine, tmp_path, name):
    target = outside_target(tmp_path)
    link = tmp_path / "Setup"
    link.symlink_to(target / LINKS[name])

    out = delete_tree(link)
    assert_untouched(target)
    assert_link_removed_or_reported(link, out, wine)
