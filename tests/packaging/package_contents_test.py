#!/usr/bin/env python3
"""The package as a user unpacks it: the .deb (Linux) or the .zip (Windows) made by CPack on
this build's configuration, into a work folder.

Checks that both programs are in it; that every relative link of every document in it (the
README's to docs/..., the pictures) names a file of the package; that the copyright file and
the changelog are there with the source's text (the .deb: copyright and changelog.Debian.gz,
as Debian wants them; the .zip: copyright.txt and changelog.txt with CRLF line ends); and, in
the .deb, both manual pages.

usage: package_contents_test.py CPACK BUILD_DIR SOURCE_DIR WORK_DIR linux|windows
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import zipfile

cpack, build, source, work, platform = sys.argv[1:6]
failures = []


def expect(what, condition, detail=""):
    if not condition:
        failures.append(what + ("\n  " + detail if detail else ""))


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = {k: v for k, v in os.environ.items() if k not in ("ZEMVO_SIGN_KEY", "ZEMVO_SIGN_CERT")}
made = subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work],
                      capture_output=True, text=True, env=env, timeout=280)
if made.returncode != 0:
    sys.exit("the package step failed:\n" + made.stdout + made.stderr)
unpacked = os.path.join(work, "unpacked")
suffix = ".deb" if platform == "linux" else ".zip"
packages = [f for f in os.listdir(work) if f.endswith(suffix)]
if len(packages) != 1:
    sys.exit("want one %s in %s, found %s" % (suffix, work, packages))
package = os.path.join(work, packages[0])
if platform == "linux":
    subprocess.run(["dpkg-deb", "-x", package, unpacked], check=True)
    programs, docs = ["usr/bin/zemvo-updater", "usr/bin/zemvo-release"], "usr/share/doc/zemvo-updater"
else:
    with zipfile.ZipFile(package) as z:
        z.extractall(unpacked)
    programs, docs = ["zemvo-updater.exe", "zemvo-release.exe"], "doc"
docs = os.path.join(unpacked, docs)

for program in programs:
    expect(program + " is in the package", os.path.isfile(os.path.join(unpacked, program)))

# Every relative link of every document resolves inside the package.
LINK = re.compile(r"\]\(([^)\s]+)\)")
documents = [os.path.join(folder, name) for folder, _, names in os.walk(unpacked)
             for name in names if name.endswith(".md")]
expect("the README is in the package", os.path.join(docs, "README.md") in documents, str(documents))
readme_links = 0
for document in documents:
    text = open(document, encoding="utf-8").read()
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        path = os.path.normpath(os.path.join(os.path.dirname(document), target.split("#")[0]))
        if document.endswith(os.sep + "README.md"):
            readme_links += 1
        expect("%s: the link %s resolves inside the package" % (os.path.relpath(document, unpacked), target),
               path.startswith(unpacked + os.sep) and os.path.isfile(path))
expect("the README links documents of its own", readme_links >= 3, str(readme_links))


def source_text(name):
    return open(os.path.join(source, "packaging", name), "rb").read()


def packaged(name):
    path = os.path.join(docs, name)
    if not os.path.isfile(path):
        failures.append(name + " is not in " + os.path.relpath(docs, unpacked))
        return None
    data = open(path, "rb").read()
    return gzip.decompress(data) if name.endswith(".gz") else data


if platform == "linux":
    for name, want in [("copyright", source_text("copyright")),
                       ("changelog.Debian.gz", source_text("changelog.Debian"))]:
        got = packaged(name)
        expect(name + " holds the source's text", got is None or got == want)
    for page in ["zemvo-updater.1.gz", "zemvo-release.1.gz"]:
        expect(page + " is in the package",
               os.path.isfile(os.path.join(unpacked, "usr/share/man/man1", page)))
else:
    for name, want in [("copyright.txt", source_text("copyright")),
                       ("changelog.txt", source_text("changelog.Debian"))]:
        got = packaged(name)
        expect(name + " holds the source's text with CRLF line ends",
               got is None or got == want.replace(b"\n", b"\r\n"), repr(got[:80] if got else got))

for f in failures:
    print("FAILED:", f)
if not failures:
    print("%s: %d documents, their links resolve; copyright and changelog present" %
          (packages[0], len(documents)))
sys.exit(1 if failures else 0)
