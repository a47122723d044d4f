#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz harnesses into tests/fuzz/corpus/.

Map sources are written directly; BSP files and clip hull side files are
compiled from them with the kilnar given as the first argument; WAD2
archives are built here. Run it again only to refresh the seeds:
    python3 tests/fuzz/make_seeds.py build/kilnar
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
LEVELS = os.path.join(HERE, "levels")


def box(x0, y0, z0, x1, y1, z1, tex):
    """A brush of six sides: each side three points, texture, offsets, rotation, scales."""
    sides = [
        ((x0, y0, z0), (x0, y1, z0), (x0, y1, z1)),  # -x
        ((x1, y1, z1), (x1, y1, z0), (x1, y0, z0)),  # +x
        ((x1, y0, z1), (x1, y0, z0), (x0, y0, z0)),  # -y
        ((x0, y1, z0), (x1, y1, z0), (x1, y1, z1)),  # +y
        ((x0, y0, z0), (x1, y0, z0), (x1, y1, z0)),  # -z
        ((x1, y1, z1), (x1, y0, z1), (x0, y0, z1)),  # +z
    ]
    out = "{\n"
    for p in sides:
        out += " ".join("( %d %d %d )" % q for q in p) + " %s 0 0 0 1 1\n" % tex
    return out + "}\n"


def room(size=128, wall=16, tex="wall"):
    s, w = size, wall
    return (box(-w, -w, -w, s + w, s + w, 0, tex) + box(-w, -w, s, s + w, s + w, s + w, tex) +
            box(-w, -w, 0, 0, s + w, s, tex) + box(s, -w, 0, s + w, s + w, s, tex) +
            box(0, -w, 0, s, 0, s, tex) + box(0, s, 0, s, s + w, s, tex))


def bracketed_box(x0, y0, z0, x1, y1, z1, tex):
    """A brush in the bracketed form: given texture axes, fractional numbers."""
    sides = [
        ((x0, y0, z0), (x0, y1, z0), (x0, y1, z1), "[ 0 1 0 0.5 ] [ 0 0 -1 0 ] 0 1 1"),
        ((x1, y1, z1), (x1, y1, z0), (x1, y0, z0), "[ 0 1 0 0 ] [ 0 0 -1 0 ] 0 0.5 0.5"),
        ((x1, y0, z1), (x1, y0, z0), (x0, y0, z0), "[ 0.866025 0 0.5 60.2351 ] [ 0 0 -1 -3.25 ] 30 1 2"),
        ((x0, y1, z0), (x1, y1, z0), (x1, y1, z1), "[ 1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1"),
        ((x0, y0, z0), (x1, y0, z0), (x1, y1, z0), "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1"),
        ((x1, y1, z1), (x1, y0, z1), (x0, y0, z1), "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 0 0"),
    ]
    out = "{\n"
    for p in sides:
        out += " ".join("( %g %g %g )" % q for q in p[:3]) + " %s %s\n" % (tex, p[3])
    return out + "}\n"


MAPS = {
    "room": '{\n"classname" "worldspawn"\n' + room() + "}\n"
            '{\n"classname" "light"\n"origin" "64 64 64"\n"light" "200"\n}\n',
    "water": '{\n"classname" "worldspawn"\n' + room(tex="sky1") +
             box(0, 0, 0, 128, 128, 32, "*water") + "}\n"
             '{\n"classname" "light"\n"origin" "32 32 96"\n"targetname" "a"\n}\n'
             '{\n"classname" "info_null"\n"origin" "96 96 16"\n"target" "a"\n}\n',
    "door": '{\n"classname" "worldspawn"\n' + room(tex="brick") + "}\n"
            '{\n"classname" "func_door"\n' + box(32, 32, 0, 64, 40, 96, "+0lava") + "}\n"
            '{\n"classname" "light"\n"origin" "100 100 100"\n"style" "3"\n"mangle" "0 -90 0"\n"angle" "40"\n}\n',
    "leak": '{\n"classname" "worldspawn"\n' + box(0, 0, 0, 64, 64, 16, "clip") +
            box(0, 0, 0, 64, 64, 8, "floor") + "}\n"
            '{\n"classname" "info_player_start"\n"origin" "32 32 40"\n}\n',
    "wedge": '{\n"classname" "worldspawn"\n'
             "{\n( 0 0 0 ) ( 0 64 0 ) ( 0 64 64 ) w 0 0 0 1 1\n"
             "( 64 64 0 ) ( 64 0 0 ) ( 0 0 64 ) w 5 -3 45 0.5 2\n"
             "( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 ) w 0 0 90 1 1\n"
             "( 64 0 0 ) ( 0 0 0 ) ( 0 0 64 ) w 0 0 0 1 1\n"
             "( 0 64 0 ) ( 64 64 0 ) ( 0 64 64 ) w 0 0 0 1 1\n}\n}\n",
    # As today's editors save a map: a format comment, bracketed texture axes
    # with fractional numbers beside plain sides, a list of texture archives,
    # a group and a detail brush that join the world.
    "editor": "// Game: morva\n// Format: 220\n"
              '{\n"classname" "worldspawn"\n"mapversion" "220"\n'
              '"wad" "C:\\editor\\gfx\\a.wad;/home/someone/b.wad;gfx/c.wad"\n' + room() +
              bracketed_box(16.5, 16.25, 0, 48.75, 40, 24.5, "crate") + "}\n"
              '{\n"classname" "func_group"\n"_tb_name" "pillars"\n' +
              bracketed_box(80, 80, 0, 96.5, 96.5, 128, "trim") + "}\n"
              '{\n"classname" "func_detail"\n' + box(32, 96, 0, 48, 112, 16, "crate") + "}\n"
              '{\n"classname" "func_detail_illusionary"\n' +
              bracketed_box(100, 8, 0, 120, 24, 8, "*water") + "}\n"
              '{\n"classname" "light"\n"origin" "64 64 64"\n}\n',
}


def wad(entries):
    """A WAD2 archive: header, the entries' data, then the directory."""
    data = b""
    directory = b""
    offset = 12
    for name, payload in entries:
        directory += struct.pack("<ii8s16s", offset, len(payload), b"\0" * 8, name.encode())
        data += payload
        offset += len(payload)
    return b"WAD2" + struct.pack("<ii", len(entries), offset) + data + directory


def miptex(name, w=16, h=16):
    head = struct.pack("<16sII4I", name.encode(), w, h, 40, 40 + w * h, 40 + w * h * 5 // 4,
                       40 + w * h * 21 // 16)
    return head + bytes((i * 7) & 255 for i in range(w * h * 85 // 64))


def write(folder, name, data):
    os.makedirs(os.path.join(CORPUS, folder), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(CORPUS, folder, name), mode) as f:
        f.write(data)


def main():
    kilnar = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
    for name, text in MAPS.items():
        write("map", name + ".map", text)
        write("entities", name + ".ent", entity_text(text))
    write("wad", "small.wad", wad([("WALL", miptex("WALL")), ("+0LAVA", miptex("+0LAVA", 8, 8)),
                                   ("+1LAVA", miptex("+1LAVA", 8, 8)), ("SKY1", b"s" * 40)]))
    write("wad", "empty.wad", wad([]))
    write("cliphull", "two.h1", "2\n0\n3\n\n4\n"
          "    0 : 1.000000 0.000000 0.000000 64.000000 :     1    -2\n"
          "    1 : 0.000000 1.000000 0.000000 -8.500000 :    -1     2\n"
          "    2 : 0.707107 0.707107 0.000000 12.000000 :    -2    -1\n"
          "    3 : 0.000000 0.000000 1.000000 0.000000 :    -1    -2\n")
    if not kilnar:
        return
    with tempfile.TemporaryDirectory() as tmp:
        maps = os.path.join(tmp, "morva", "base", "maps")
        os.makedirs(maps)
        for name in ("room", "water", "door"):
            path = os.path.join(maps, name + ".map")
            with open(path, "w") as f:
                f.write(MAPS[name])
            subprocess.run([kilnar, path], stdout=subprocess.DEVNULL, check=False)
            bsp = os.path.join(maps, name + ".bsp")
            if os.path.exists(bsp):
                os.makedirs(os.path.join(CORPUS, "bsp"), exist_ok=True)
                shutil.copy(bsp, os.path.join(CORPUS, "bsp", name + ".bsp"))
            # A sealed level's BSP file is the world that fuzz_portal reads
            # its portal file against; the portal file is its seed.
            prt = os.path.join(maps, name + ".prt")
            if os.path.exists(bsp) and os.path.exists(prt):
                os.makedirs(LEVELS, exist_ok=True)
                shutil.copy(bsp, os.path.join(LEVELS, name + ".bsp"))
                write("portal", name + ".prt", open(prt).read())
            h2 = os.path.join(maps, name + ".h2")
            if os.path.exists(h2):
                os.makedirs(os.path.join(CORPUS, "cliphull"), exist_ok=True)
                shutil.copy(h2, os.path.join(CORPUS, "cliphull", name + ".h2"))
        # The example levels, compiled without their archive key (the texture
        # lump plays no part in the portal check): worlds of 22 and 24 leafs.
        examples = os.path.join(HERE, "..", "..", "examples", "morva", "base", "maps")
        for name in ("keep", "cistern"):
            with open(os.path.join(examples, name + ".map")) as f:
                text = "".join(l for l in f if not l.startswith(('"wad"', '"_wad"')))
            path = os.path.join(maps, name + ".map")
            with open(path, "w") as f:
                f.write(text)
            subprocess.run([kilnar, path], stdout=subprocess.DEVNULL, check=False)
            bsp, prt = os.path.join(maps, name + ".bsp"), os.path.join(maps, name + ".prt")
            if os.path.exists(bsp) and os.path.exists(prt):
                os.makedirs(LEVELS, exist_ok=True)
                shutil.copy(bsp, os.path.join(LEVELS, name + ".bsp"))
                write("portal", name + ".prt", open(prt).read())


def entity_text(text):
    """The map's entities without their brushes, as an entity lump holds them."""
    out, depth = [], 0
    for line in text.splitlines(keepends=True):
        stripped = line.strip()
        if stripped == "{":
            depth += 1
            if depth == 1:
                out.append(line)
            continue
        if stripped == "}":
            depth -= 1
            if depth == 0:
                out.append(line)
            continue
        if depth == 1:
            out.append(line)
    return "".join(out)


if __name__ == "__main__":
    main()
