"""`cmake --install` puts the package into the interpreter's site folder under the prefix, and
the installed module runs on the installed library, not on the build tree's."""

from __future__ import annotations

import os
import subprocess
import sys


def test_installed_package_imports_and_uses_the_installed_library(tmp_path):
    prefix = tmp_path / "prefix"
    for component in ("runtime", "python"):
        subprocess.run([os.environ["CORVANE_CMAKE"], "--install", os.environ["CORVANE_BUILD_DIR"],
                        "--prefix", str(prefix), "--component", component],
                       check=True, capture_output=True)
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" \
        / "dist-packages"
    assert (site / "corvane" / "py.typed").exists()
    assert (site / "corvane" / "_corvane.pyi").exists()
    probe = (
        "import corvane, decimal\n"
        "fp = corvane.Control(euro_settings=2)\n"
        "assert fp.opReparto(1, 'X', decimal.Decimal(1), 1, check=False) == 2\n"
        "print(corvane.__file__)\n"
        "print([l.split()[-1] for l in open('/proc/self/maps') if 'libCorvane' in l][0])\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    done = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    package, library = done.stdout.split()
    assert package.startswith(str(site))
    assert library.startswith(str(prefix))
