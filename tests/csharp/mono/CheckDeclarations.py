#!/usr/bin/env python3
"""CheckDeclarations.py CXX SOURCE_DIR CSHARP_FILE...

Every [DllImport] declaration of the given C# files must match the signature that
libTarqCSharp's export headers declare for that name: the same number of arguments, and a
result and arguments of the C types the C# types marshal to (IntPtr a pointer, uint a 32-bit
unsigned integer, int a 32-bit signed one, and so on). The headers are read through the
compiler's preprocessor, so that exports declared through macros are seen as the compiler sees
them. Exits 1 and names each mismatch, or each name the library does not declare."""

import re
import subprocess
import sys

HEADERS = ("csharp/Exports.h", "csharp/ExportsA.h", "csharp/ExportsB.h")

# The C types each C# type may stand for, after normalisation (no "std::", no argument names,
# no space before '*').
POINTERS = {"void*", "const void*"}
ACCEPTED = {
    "IntPtr": POINTERS,
    "void": {"void"},
    "uint": {"uint32_t", "unsigned int", "unsigned"},
    "int": {"int32_t", "int"},
    "long": {"int64_t", "long long", "long"},
    "ulong": {"uint64_t", "unsigned long long", "unsigned long"},
    "float": {"float"},
    "double": {"double"},
    "string": {"const char*", "char*"},
    "byte[]": {"const unsigned char*", "unsigned char*", "const uint8_t*", "uint8_t*"},
    "float[]": {"const float*", "float*"},
    "ExceptionDelegate": {"Tarq::CSharp::ExceptionCallback"},
    "ArgumentExceptionDelegate": {"Tarq::CSharp::ArgumentExceptionCallback"},
    "StringDelegate": {"Tarq::CSharp::StringCallback"},
    "ListenerDelegate": {"Tarq::CSharp::ListenerDelegate"},
}


def normalise(ctype):
    ctype = re.sub(r"\bstd::", "", ctype)
    ctype = re.sub(r"\s*\*\s*", "*", ctype)
    return re.sub(r"\s+", " ", ctype).strip()


def parameter_type(parameter):
    parameter = parameter.strip()
    # Drop the argument's name when there is one (a name follows a type word or a '*').
    match = re.match(r"^(.*?[\w\*])\s*\b[A-Za-z_]\w*$", parameter)
    if match and not re.fullmatch(r"(const\s+)?(unsigned\s+)?\w+", parameter):
        parameter = match.group(1)
    return normalise(parameter)


def exported_signatures(cxx, source_dir):
    unit = "".join('#include "%s"\n' % header for header in HEADERS)
    text = subprocess.run([cxx, "-std=c++20", "-E", "-P", "-I", source_dir, "-x", "c++", "-"], input=unit,
                          capture_output=True, text=True, check=True).stdout
    text = re.sub(r"__attribute__\s*\(\(.*?\)\)", " ", " ".join(text.split()))
    text = text.replace('extern "C"', " ")
    signatures = {}
    for match in re.finditer(r"([\w:\s\*]+?)\s*\b((?:CSharp_|SWIGRegister)\w+)\s*\(([^()]*)\)\s*;", text):
        result = normalise(match.group(1).split("}")[-1].split(";")[-1])
        arguments = [parameter_type(p) for p in match.group(3).split(",") if p.strip()]
        if arguments == ["void"]:
            arguments = []
        signatures[match.group(2)] = (result, arguments)
    return signatures


def declarations(path):
    with open(path, encoding="utf-8") as source:
        text = source.read()
    # Imports of the library only (through the constant Library or by name).
    pattern = r"\[DllImport\((?:Library|\"TarqCSharp\")[^\]]*\]\s*public\s+static\s+extern\s+([\w\[\]\.]+)\s+(\w+)\s*\(([^)]*)\)\s*;"
    for match in re.finditer(pattern, text, re.S):
        arguments = []
        for parameter in match.group(3).split(","):
            words = parameter.split()
            if words:
                arguments.append(words[-2].split(".")[-1])
        yield match.group(2), match.group(1), arguments


def main(arguments):
    if len(arguments) < 3:
        print(__doc__)
        return 2
    cxx, source_dir, files = arguments[0], arguments[1], arguments[2:]
    exported = exported_signatures(cxx, source_dir)
    if len(exported) < 100:
        print("only %d exports were found in the headers" % len(exported))
        return 1
    problems = 0
    checked = 0
    for path in files:
        for name, result, parameters in declarations(path):
            checked += 1
            if name not in exported:
                print("%s: %s is not an export of the library" % (path, name))
                problems += 1
                continue
            c_result, c_arguments = exported[name]
            wrong = []
            if c_result not in ACCEPTED.get(result, set()):
                wrong.append("result %s for %s" % (result, c_result))
            if len(parameters) != len(c_arguments):
                wrong.append("%d arguments for %d" % (len(parameters), len(c_arguments)))
            else:
                for index, (cs_type, c_type) in enumerate(zip(parameters, c_arguments), 1):
                    if c_type not in ACCEPTED.get(cs_type, set()):
                        wrong.append("argument %d %s for %s" % (index, cs_type, c_type))
            if wrong:
                print("%s: %s declares %s" % (path, name, "; ".join(wrong)))
                problems += 1
    print("%d declarations checked, %d mismatched" % (checked, problems))
    return 1 if problems or not checked else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
