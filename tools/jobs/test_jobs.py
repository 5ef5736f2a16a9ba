#!/usr/bin/env python3
"""scripts/jobs on made-up machines: the cores or the free memory, whichever holds fewer
jobs at about 2.25 GiB each, decide; never fewer than one; the cores alone without a
MemAvailable line; ORVAN_JOBS wins and must be a whole number above 0."""
import os
import subprocess
import tempfile
import unittest

JOBS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "jobs")
GIB = 1024 * 1024  # in kB, as /proc/meminfo counts


def meminfo(available_kib):
    f = tempfile.NamedTemporaryFile("w", suffix=".meminfo", delete=False)
    f.write("MemTotal:       32000000 kB\nMemFree:          100000 kB\n")
    if available_kib is not None:
        f.write(f"MemAvailable:   {available_kib} kB\n")
    f.close()
    return f.name


def run(cores, available_kib, env=None, why=False):
    path = meminfo(available_kib)
    try:
        args = [JOBS] + (["--why"] if why else []) + [str(cores), path]
        full = {k: v for k, v in os.environ.items() if k != "ORVAN_JOBS"}
        full.update(env or {})
        return subprocess.run(args, capture_output=True, text=True, env=full)
    finally:
        os.unlink(path)


class Jobs(unittest.TestCase):
    def test_cores_and_memory(self):
        rows = [
            # cores, MemAvailable kB, jobs
            (2, 16 * GIB, 2),            # a small CI machine with room: its cores
            (16, 7 * GIB, 3),            # many cores, little memory: 7 / 2.25
            (8, 9 * GIB // 2, 2),        # exactly two jobs' worth
            (8, 9 * GIB // 2 - 1, 1),    # a kB short of two
            (4, GIB, 1),                 # not even one job's worth: still one
            (4, 0, 1),
            (4, None, 4),                # no MemAvailable line: the cores alone
        ]
        for cores, available, jobs in rows:
            with self.subTest(cores=cores, available=available):
                r = run(cores, available)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, str(jobs)))

    def test_orvan_jobs_overrides_and_is_checked(self):
        self.assertEqual(run(2, 16 * GIB, {"ORVAN_JOBS": "5"}).stdout.strip(), "5")
        for bad in ("0", "two", "-1", "1.5"):
            with self.subTest(bad=bad):
                r = run(2, 16 * GIB, {"ORVAN_JOBS": bad})
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertIn("ORVAN_JOBS", r.stderr)

    def test_the_reason_names_cores_and_memory(self):
        r = run(16, 7 * GIB, why=True)
        self.assertEqual(r.stdout.strip(), "3 compile jobs at once (16 cores, 7 GiB of memory free, about 2.25 GiB a job)")


if __name__ == "__main__":
    unittest.main()
