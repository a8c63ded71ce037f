#!/usr/bin/env python3
"""Counts that tell how tangled the source is, for a checkout's src/ folder.

    scripts/structure-counts.py [SRC_DIR]

- include cycles between folders: the groups of folders that reach each
  other through includes (strongly connected components of more than one
  folder), and how many folders they hold;
- mutable globals: `extern` declarations in headers that are not const, plus
  variables defined at namespace scope in sources that are not const,
  constexpr or a table of constant data;
- functions over 80 lines (from a signature at the start of a line, over as
  many lines as it takes, to the `}` at the start of a line that closes it);
- files over 800 lines;
- bare message numbers: Msg(<digits>) and catalogLine(<digits>) calls, and
  catalog lines picked through a number written in the code.
The rules are textual on purpose: they measure this code base's own shape
the same way before and after a change.
"""
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'src')
files = []
for root, _, names in os.walk(src):
    if os.sep + 'compat' in root:
        continue  # forwarding headers of an old layout
    for name in names:
        if name.endswith(('.cpp', '.h')):
            files.append(os.path.join(root, name))

def folder_of(path):
    return os.path.relpath(path, src).split(os.sep)[0]

graph = {}
for path in files:
    own = folder_of(path)
    graph.setdefault(own, set())
    for line in open(path, encoding='utf-8', errors='replace'):
        m = re.match(r'\s*#include "([a-z_]+)/', line)
        if m and m.group(1) != own:
            graph[own].add(m.group(1))

# Tarjan's strongly connected components.
index, low, stack, on, comps, counter = {}, {}, [], set(), [], [0]
def visit(v):
    index[v] = low[v] = counter[0]; counter[0] += 1
    stack.append(v); on.add(v)
    for w in graph.get(v, ()):
        if w not in graph:
            continue
        if w not in index:
            visit(w); low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop(); on.discard(w); comp.append(w)
            if w == v:
                break
        comps.append(comp)
sys.setrecursionlimit(10000)
for v in sorted(graph):
    if v not in index:
        visit(v)
cycles = [sorted(c) for c in comps if len(c) > 1]

extern_mutable = 0
namespace_mutable = 0
long_functions = []
long_files = []
bare_msgs = 0
var_re = re.compile(r'^(static\s+)?(volatile\s+)?[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)(\[[^\]]*\])*\s*(=[^;]*|\{[^;]*\})?;\s*(//.*)?$')
skip_start = ('constexpr', 'const ', 'static constexpr', 'static const ', 'using', 'typedef', 'return',
              'static_assert', 'namespace', 'template', 'friend', 'extern', 'enum', 'struct', 'class',
              'inline constexpr', '#', '//', 'public', 'private', 'protected')
for path in files:
    text = open(path, encoding='utf-8', errors='replace').read()
    lines = text.split('\n')
    if len(lines) > 800:
        long_files.append((len(lines), os.path.relpath(path, src)))
    bare_msgs += len(re.findall(r'\b(?:Msg|catalogLine)\(\s*\d+', text))
    # A catalog line picked by a number computed from literals, as in
    # `for (int line = 527; ...) catalogLine(line)`, is a bare number too.
    for line in lines:
        if 'catalogLine(' in line and not re.search(r'catalogLine\(\s*\d', line) and \
                re.search(r'(?<![\w.])\d{2,}\b', re.sub(r'"(\\.|[^"\\])*"', '', line)):
            bare_msgs += 1
    if path.endswith('.h'):
        for line in lines:
            s = line.strip()
            if s.startswith('extern ') and not re.match(r'extern\s+(const|constexpr)\b', s) and '(' not in s:
                extern_mutable += 1
    else:
        depth = 0
        for line in lines:
            if depth == 0 and line and not line[0].isspace() and not line.startswith(skip_start):
                if var_re.match(line) and '(' not in line.split('=')[0]:
                    namespace_mutable += 1
            # Only namespace braces keep depth 0: track other braces.
            stripped = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'|//.*', '', line)
            if re.match(r'\s*namespace\b.*\{', stripped) or re.match(r'\s*}\s*//\s*namespace', line):
                continue
            depth += stripped.count('{') - stripped.count('}')
            depth = max(depth, 0)
        # A function starts with a signature at the start of a line; its body
        # opens on that line or on a later one (a signature over several
        # lines, an initialiser list) and closes with a '}' at the start of a
        # line. A declaration ending in ';' is no start.
        start = None
        signature = None
        for i, line in enumerate(lines):
            if start is None:
                if signature is None and line and not line[0].isspace() and '(' in line and \
                        not line.startswith(('namespace', 'struct', 'class', 'enum', 'extern', '#', '//',
                                             'using', 'typedef', 'static_assert', 'template')):
                    signature = i
                if signature is not None:
                    code = re.sub(r'//.*', '', line).rstrip()
                    if code.endswith('{'):
                        start, signature = signature, None
                        if line.startswith('}'):
                            start = None
                    elif code.endswith(';') or code.endswith('}') or (i > signature and line.startswith('}')):
                        signature = None
            elif line.startswith('}'):
                length = i - start + 1
                if length > 80:
                    name = re.search(r'([\w:~]+)\s*\(', lines[start])
                    long_functions.append((length, os.path.relpath(path, src) + ' ' + (name.group(1) if name else '?')))
                start = None

print(f'include cycles between folders: {len(cycles)} '
      f'({sum(len(c) for c in cycles)} folders: {"; ".join(" ".join(c) for c in cycles) or "none"})')
print(f'mutable globals: {extern_mutable + namespace_mutable} '
      f'({extern_mutable} extern in headers, {namespace_mutable} defined at namespace scope)')
print(f'functions over 80 lines: {len(long_functions)} ' +
      ' '.join(f'[{n} {f}]' for n, f in sorted(long_functions, reverse=True)))
print(f'files over 800 lines: {len(long_files)} ' + ' '.join(f'[{n} {f}]' for n, f in sorted(long_files, reverse=True)))
print(f'bare message numbers: {bare_msgs}')
