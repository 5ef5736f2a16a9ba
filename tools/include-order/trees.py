"""Small trees of files for the checks' tests, removed when the test ends."""
import os
import shutil
import tempfile


def tree(test, files):
    """Writes `files` (path in the tree -> text) under a new folder; answers the folder."""
    root = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, root)
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return root
