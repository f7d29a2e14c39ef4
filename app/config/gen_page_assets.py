#!/usr/bin/python3
"""Turns the page build output into the compiled-in table of brotli streams.

usage: gen_page_assets.py <dist-dir> <out.cpp> <function-name>

Every file below <dist-dir> is embedded under its path with a leading "/", in byte order of the keys. The
content-security hash is the SHA-256 of the plain bytes of the module script that index.html loads. The output is
rewritten only when the input files changed, so an unchanged page costs no recompression and no rebuild.
"""
import base64
import hashlib
import html.parser
import pathlib
import sys

import brotli


class ModuleScripts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.sources = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'script' and a.get('type') == 'module' and a.get('src'):
            self.sources.append(a['src'])


def main():
    dist, out, function = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    files = sorted((p for p in dist.rglob('*') if p.is_file()), key=lambda p: p.relative_to(dist).as_posix().encode())
    if not files:
        sys.exit(f'{dist}: no page files')
    inputs = hashlib.sha256(function.encode())
    for p in files:
        inputs.update(p.relative_to(dist).as_posix().encode() + b'\0' + p.read_bytes() + b'\0')
    stamp = f'// inputs {inputs.hexdigest()}\n'
    if out.exists() and out.read_text().startswith(stamp):
        return

    index = dist / 'index.html'
    parser = ModuleScripts()
    parser.feed(index.read_text(encoding='utf-8') if index.exists() else '')
    hashes = []
    for src in parser.sources:
        script = dist / src.lstrip('/')
        digest = base64.b64encode(hashlib.sha256(script.read_bytes()).digest()).decode()
        hashes.append(f"'sha256-{digest}'")

    arrays, entries = [], []
    for i, p in enumerate(files):
        key = '/' + p.relative_to(dist).as_posix()
        raw = p.read_bytes()
        stored = brotli.compress(raw, quality=11)
        assert brotli.decompress(stored) == raw, key
        rows = ',\n'.join('    ' + ','.join(f'0x{b:02x}' for b in stored[j:j + 24]) for j in range(0, len(stored), 24))
        arrays.append(f'// {key}: {len(raw)} bytes plain\nalignas(16) constexpr unsigned char k{i}[] = {{\n{rows}\n}};\n')
        entries.append(f'    {{{cpp_string(key)}, {{k{i}, sizeof k{i}}}}},\n')

    text = (stamp + '// Generated from the page build output by gen_page_assets.py; do not edit.\n'
            '#include "app/config/page_assets.hpp"\n\nnamespace zt {\nnamespace {\n\n' + ''.join(arrays) +
            '\nconstexpr PageAssetEntry kEntries[] = {\n' + ''.join(entries) + '};\n\n}  // namespace\n\n'
            f'PageAssets {function}() {{\n  return PageAssets(kEntries, {{{", ".join(cpp_string(h) for h in hashes)}}});\n}}\n\n'
            '}  // namespace zt\n')
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix('.tmp')
    tmp.write_text(text)
    tmp.replace(out)


def cpp_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


if __name__ == '__main__':
    main()
