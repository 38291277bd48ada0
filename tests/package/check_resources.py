#!/usr/bin/env python3
"""The Windows programs carry the manifest and the version resource that Windows reads.

check_resources.py --version V --company C --product P PROGRAM.exe=DESCRIPTION...

Read back from each built file with pefile (Debian's python3-pefile): one application
manifest, type RT_MANIFEST (24), id 1, that runs the program with the caller's rights
(without it Windows' installer detection asks a program named "...update..." for an
administrator), names Windows 7, 8, 8.1 and 10/11, asks for Common Controls 6 and declares
system DPI awareness; and a version resource whose strings and numbers are the project's.
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_MANIFEST = 24
RT_VERSION = 16
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


class Program:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self.problems = []
        self.pe = pefile.PE(path)

    def fail(self, text):
        self.problems.append(text)

    def resources(self, kind):
        """{id: [data of each language]} of the resources of one type."""
        found = {}
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        for entry in root.entries if root else []:
            if entry.id != kind:
                continue
            for named in entry.directory.entries:
                found[named.id if named.name is None else str(named.name)] = [
                    self.pe.get_data(language.data.struct.OffsetToData,
                                     language.data.struct.Size)
                    for language in named.directory.entries]
        return found


def check_manifest(program):
    manifests = program.resources(RT_MANIFEST)
    if list(manifests) != [1] or len(manifests[1]) != 1:
        program.fail("want one manifest of id 1 in one language, found %r"
                     % {key: len(value) for key, value in manifests.items()})
        return
    try:
        root = ElementTree.fromstring(manifests[1][0])
    except ElementTree.ParseError as error:
        program.fail("the manifest is no well-formed XML: %s" % error)
        return
    if root.tag != "{%s}assembly" % ASM_V1 or root.get("manifestVersion") != "1.0":
        program.fail("the manifest's root is %s, manifestVersion %r"
                     % (root.tag, root.get("manifestVersion")))

    levels = root.findall("{%s}trustInfo/{%s}security/{%s}requestedPrivileges/"
                          "{%s}requestedExecutionLevel" % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
    if [(level.get("level"), level.get("uiAccess")) for level in levels] != [("asInvoker",
                                                                              "false")]:
        program.fail("requestedExecutionLevel: want one, asInvoker, uiAccess false; found %r"
                     % [level.attrib for level in levels])

    ids = {os_entry.get("Id", "").lower() for os_entry in root.findall(
        "{%s}compatibility/{%s}application/{%s}supportedOS"
        % (COMPATIBILITY, COMPATIBILITY, COMPATIBILITY))}
    for system, guid in SUPPORTED_OS.items():
        if guid not in ids:
            program.fail("supportedOS: %s (%s) missing" % (system, guid))

    controls = [identity for identity in root.findall(
        "{%s}dependency/{%s}dependentAssembly/{%s}assemblyIdentity" % (ASM_V1, ASM_V1, ASM_V1))
        if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    want = {"type": "win32", "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df"}
    if len(controls) != 1 or any(controls[0].get(key) != value for key, value in want.items()) \
            or controls[0].get("processorArchitecture") not in ("*", "x86"):
        program.fail("dependency on Common Controls 6.0.0.0: found %r"
                     % [identity.attrib for identity in controls])

    settings = "{%s}application/{%s}windowsSettings/" % (ASM_V3, ASM_V3)
    aware = [element.text for element in root.findall(settings + "{%s}dpiAware" % SETTINGS_2005)]
    # System aware: "true" alone ("true/pm" or "per monitor" would be per-monitor awareness,
    # which the window's scaling by the system DPI does not follow).
    if [(text or "").strip().lower() for text in aware] != ["true"]:
        program.fail("dpiAware: want one, true; found %r" % aware)
    awareness = [element.text for element in root.findall(
        settings + "{%s}dpiAwareness" % SETTINGS_2016)]
    if awareness and [(text or "").strip().lower() for text in awareness] != ["system"]:
        program.fail("dpiAwareness: want system where given; found %r" % awareness)


def check_version(program, args, description):
    if list(program.resources(RT_VERSION)) != [1]:
        program.fail("want one version resource of id 1")
    tables, translations = [], []
    for info in getattr(program.pe, "FileInfo", None) or []:
        for block in info:
            if block.Key == b"StringFileInfo":
                tables += block.StringTable
            elif block.Key == b"VarFileInfo":
                translations += [var.entry.get(b"Translation") for var in block.Var]
    if [table.LangID.upper() for table in tables] != [b"040904B0"]:
        program.fail("want one string table, 040904B0 (US English, Unicode); found %r"
                     % [table.LangID for table in tables])
        return
    if translations != ["0x0409 0x04b0"]:
        program.fail("Translation: want 0x0409 0x04b0; found %r" % translations)
    strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
    stem = os.path.splitext(program.name)[0]
    want = {
        "CompanyName": args.company,
        "FileDescription": description,
        "FileVersion": args.version,
        "ProductVersion": args.version,
        "ProductName": args.product,
        "OriginalFilename": program.name,
        "InternalName": stem,
    }
    for key, value in want.items():
        if strings.get(key) != value:
            program.fail("%s: want %r, found %r" % (key, value, strings.get(key)))
    if args.company not in strings.get("LegalCopyright", ""):
        program.fail("LegalCopyright %r does not name %r"
                     % (strings.get("LegalCopyright"), args.company))

    parts = [int(part) for part in args.version.split(".")] + [0, 0, 0]
    fixed = program.pe.VS_FIXEDFILEINFO[0] if getattr(program.pe, "VS_FIXEDFILEINFO", None) \
        else None
    number = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    if fixed is None or (fixed.FileVersionMS, fixed.FileVersionLS) != number \
            or (fixed.ProductVersionMS, fixed.ProductVersionLS) != number:
        program.fail("FILEVERSION and PRODUCTVERSION: want %s" % ",".join(map(str, parts[:4])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--company", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("programs", nargs="+", metavar="PROGRAM.exe=DESCRIPTION")
    args = parser.parse_args()
    failures = 0
    for entry in args.programs:
        path, _, description = entry.partition("=")
        program = Program(path)
        check_manifest(program)
        check_version(program, args, description)
        for problem in program.problems:
            print("%s: %s" % (program.name, problem))
        failures += len(program.problems)
        if not program.problems:
            print("%s: manifest and version resource as expected" % program.name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
