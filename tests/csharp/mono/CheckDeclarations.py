#!/usr/bin/env python3
"""CheckDeclarations.py CXX SOURCE_DIR CSHARP_FILE...

Every [DllImport] declaration of the given C# files must match the signature that
libTarqCSharp's export headers declare for that name: the same number of arguments, and a
result and arguments of the C types the C# types marshal to (IntPtr a pointer, uint a 32-bit
unsigned integer, int a 32-bit signed one, and so on). The exports are declared through tables
of macros, often with results the compiler deduces, so the compiler itself describes each one:
a small program built from the headers prints the kind of every result and argument. Exits 1
and names each mismatch, or each name the library does not declare."""

import os
import re
import subprocess
import sys
import tempfile

HEADER = "csharp/Exports.h"

# The kinds each C# type may stand for, as the describing program names them.
ACCEPTED = {
    "IntPtr": {"void*"},
    "void": {"void"},
    "uint": {"uint32"},
    "int": {"int32"},
    "long": {"int64"},
    "ulong": {"uint64"},
    "float": {"float"},
    "double": {"double"},
    "string": {"char*"},
    "byte[]": {"unsigned char*"},
    "float[]": {"float*"},
    "ExceptionDelegate": {"ExceptionCallback"},
    "ArgumentExceptionDelegate": {"ArgumentExceptionCallback"},
    "StringDelegate": {"StringCallback"},
    "ListenerDelegate": {"ListenerDelegate"},
}

DESCRIBE = r"""
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include "%s"

template <class T> const char* Kind() {
  using Bare = std::remove_cv_t<T>;
  if constexpr (std::is_void_v<Bare>) return "void";
  else if constexpr (std::is_same_v<Bare, ::Tarq::CSharp::ExceptionCallback>) return "ExceptionCallback";
  else if constexpr (std::is_same_v<Bare, ::Tarq::CSharp::ArgumentExceptionCallback>) return "ArgumentExceptionCallback";
  else if constexpr (std::is_same_v<Bare, ::Tarq::CSharp::StringCallback>) return "StringCallback";
  else if constexpr (std::is_same_v<Bare, ::Tarq::CSharp::ListenerDelegate>) return "ListenerDelegate";
  else if constexpr (std::is_pointer_v<Bare>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<Bare>>;
    if constexpr (std::is_void_v<Pointee>) return "void*";
    else if constexpr (std::is_same_v<Pointee, char>) return "char*";
    else if constexpr (std::is_same_v<Pointee, unsigned char>) return "unsigned char*";
    else if constexpr (std::is_same_v<Pointee, float>) return "float*";
    else return "other pointer";
  } else if constexpr (std::is_same_v<Bare, bool>) return "bool";
  else if constexpr (std::is_enum_v<Bare>) return Kind<std::underlying_type_t<Bare>>();
  else if constexpr (std::is_integral_v<Bare>) {
    if constexpr (sizeof(Bare) == 4) return std::is_signed_v<Bare> ? "int32" : "uint32";
    else if constexpr (sizeof(Bare) == 8) return std::is_signed_v<Bare> ? "int64" : "uint64";
    else return "other integer";
  } else if constexpr (std::is_same_v<Bare, float>) return "float";
  else if constexpr (std::is_same_v<Bare, double>) return "double";
  else return "other";
}

template <class F> struct Describe;
template <class R, class... A> struct Describe<R(A...)> {
  static void Print(const char* name) {
    std::printf("%%s|%%s", name, Kind<R>());
    ((std::printf("|%%s", Kind<A>())), ...);
    std::printf("\n");
  }
};

int main() {
%s
}
"""


def exported_names(cxx, source_dir):
    text = subprocess.run([cxx, "-std=c++20", "-E", "-P", "-I", source_dir, "-x", "c++", "-"],
                          input='#include "%s"\n' % HEADER, capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\b((?:CSharp_|SWIGRegister)\w+)\s*\(", text))


def exported_signatures(cxx, source_dir, names):
    """The result and argument kinds of each of `names`, as the compiler sees their declarations."""
    calls = "".join('  Describe<decltype(%s)>::Print("%s");\n' % (name, name) for name in sorted(names))
    with tempfile.TemporaryDirectory() as directory:
        source = os.path.join(directory, "describe.cpp")
        program = os.path.join(directory, "describe")
        with open(source, "w", encoding="utf-8") as out:
            out.write(DESCRIBE % (HEADER, calls))
        subprocess.run([cxx, "-std=c++20", "-I", source_dir, source, "-o", program], check=True)
        lines = subprocess.run([program], capture_output=True, text=True, check=True).stdout.splitlines()
    signatures = {}
    for line in lines:
        name, result, *arguments = line.split("|")
        signatures[name] = (result, arguments)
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
    names = exported_names(cxx, source_dir)
    if len(names) < 100:
        print("only %d exports were found in the headers" % len(names))
        return 1
    declared = [(path, declaration) for path in files for declaration in declarations(path)]
    for path in files:
        with open(path, encoding="utf-8") as source:
            imports = len(re.findall(r"\[DllImport\((?:Library|\"TarqCSharp\")", source.read()))
        understood = sum(1 for where, _ in declared if where == path)
        if imports != understood:
            print("%s: %d imports of the library, but only %d declarations read" % (path, imports, understood))
            return 1
    exported = exported_signatures(cxx, source_dir, {d[0] for _, d in declared} & names)
    problems = 0
    checked = 0
    for path, (name, result, parameters) in declared:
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
