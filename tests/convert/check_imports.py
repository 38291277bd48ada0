#!/usr/bin/env python3
"""Each program imports only libraries that Windows always takes from its system folder.

check_imports.py OBJDUMP PROGRAM...

A program's imports are loaded before any of its code runs, so no setting inside it can
keep a library of the same name in its own folder (a download folder, for the updater) from
being taken instead. Windows takes from the system folder only the libraries in its
KnownDLLs list (and ntdll); the set below is the part of that list that every Windows from 7
on has. Any other library must be loaded at run time, from the system folder.

shell32 is in that list, but a library's own imports are not: under Wine shell32 took
shcore.dll by the program's search order, from the program's folder. It is bound by name.
"""
import re
import subprocess
import sys

ALWAYS_FROM_THE_SYSTEM = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ntdll.dll", "ole32.dll",
    "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}


def imports(objdump, program):
    listing = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                             check=True).stdout
    # Both the import table and the delay-import table name their libraries this way.
    return sorted({name.lower() for name in re.findall(r"DLL Name:\s*(\S+)", listing)})


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failures = 0
    for program in programs:
        found = imports(objdump, program)
        if not found:
            print("%s: no imports found; is it a Windows program?" % program)
            failures += 1
            continue
        outside = [name for name in found if name not in ALWAYS_FROM_THE_SYSTEM]
        if outside:
            print("%s imports %s, which Windows may take from the program's folder"
                  % (program, ", ".join(outside)))
            failures += 1
        else:
            print("%s imports only %s" % (program, ", ".join(found)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
