#!/usr/bin/env python3
"""Writes the example maps of examples/morva/base/maps/.

The maps are built from axis-aligned boxes. Every brush side is written with
three points whose plane normal, (p0 - p1) x (p2 - p1), points out of the
brush, as the compiler expects. Run it again after changing a layout:

    python3 examples/genmaps.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
MAPS = os.path.join(HERE, "morva", "base", "maps")
WAD = "gfx/base.wad"


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def side(points, normal, tex, scale=1):
    p0, p1, p2 = points
    if dot(cross(sub(p0, p1), sub(p2, p1)), normal) < 0:
        p0, p2 = p2, p0
    assert dot(cross(sub(p0, p1), sub(p2, p1)), normal) > 0
    pts = " ".join("( %d %d %d )" % p for p in (p0, p1, p2))
    return "%s %s 0 0 0 %g %g" % (pts, tex, scale, scale)


def box(x0, y0, z0, x1, y1, z1, tex, top=None, bottom=None):
    """A box brush; top and bottom may name other textures."""
    assert x0 < x1 and y0 < y1 and z0 < z1, (x0, y0, z0, x1, y1, z1)
    top = top or tex
    bottom = bottom or tex
    sides = [
        side([(x1, y0, z0), (x1, y1, z0), (x1, y1, z1)], (1, 0, 0), tex),
        side([(x0, y0, z0), (x0, y1, z0), (x0, y1, z1)], (-1, 0, 0), tex),
        side([(x0, y1, z0), (x1, y1, z0), (x1, y1, z1)], (0, 1, 0), tex),
        side([(x0, y0, z0), (x1, y0, z0), (x1, y0, z1)], (0, -1, 0), tex),
        side([(x0, y0, z1), (x1, y0, z1), (x1, y1, z1)], (0, 0, 1), top),
        side([(x0, y0, z0), (x1, y0, z0), (x1, y1, z0)], (0, 0, -1), bottom),
    ]
    return "{\n" + "".join(s + "\n" for s in sides) + "}\n"


def entity(pairs, brushes=()):
    text = "{\n"
    for k, v in pairs:
        text += '"%s" "%s"\n' % (k, v)
    for b in brushes:
        text += b
    return text + "}\n"


def origin(x, y, z):
    return ("origin", "%d %d %d" % (x, y, z))


def shell(x0, y0, z0, x1, y1, z1, wall, floor, ceil, t=16, sky_over=None):
    """Six brushes enclosing the box (x0..x1, y0..y1, z0..z1) with walls of
    thickness t. sky_over: (x0, y0, x1, y1) of the ceiling laid as sky."""
    b = [
        box(x0 - t, y0 - t, z0 - t, x1 + t, y1 + t, z0, floor),  # floor slab
        box(x0 - t, y0 - t, z0, x0, y1 + t, z1, wall),
        box(x1, y0 - t, z0, x1 + t, y1 + t, z1, wall),
        box(x0, y0 - t, z0, x1, y0, z1, wall),
        box(x0, y1, z0, x1, y1 + t, z1, wall),
    ]
    if sky_over is None:
        b.append(box(x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t, ceil))
    else:
        sx0, sy0, sx1, sy1 = sky_over
        # Ceiling around a sky opening, and the sky brush above the opening.
        z2 = z1 + t
        if sx0 > x0 - t:
            b.append(box(x0 - t, y0 - t, z1, sx0, y1 + t, z2, ceil))
        if sx1 < x1 + t:
            b.append(box(sx1, y0 - t, z1, x1 + t, y1 + t, z2, ceil))
        if sy0 > y0 - t:
            b.append(box(sx0, y0 - t, z1, sx1, sy0, z2, ceil))
        if sy1 < y1 + t:
            b.append(box(sx0, sy1, z1, sx1, y1 + t, z2, ceil))
        b.append(box(sx0, sy0, z1, sx1, sy1, z2, "sky1"))
    return b


def divider_x(x, y0, y1, z0, z1, door_y0, door_y1, door_top, tex, t=16):
    """A wall across x..x+t with a doorway door_y0..door_y1 up to door_top."""
    return [
        box(x, y0, z0, x + t, door_y0, z1, tex),
        box(x, door_y1, z0, x + t, y1, z1, tex),
        box(x, door_y0, door_top, x + t, door_y1, z1, tex),
    ]


def divider_y(y, x0, x1, z0, z1, door_x0, door_x1, door_top, tex, t=16):
    return [
        box(x0, y, z0, door_x0, y + t, z1, tex),
        box(door_x1, y, z0, x1, y + t, z1, tex),
        box(door_x0, y, door_top, door_x1, y + t, z1, tex),
    ]


def keep():
    """Three rooms in a row: a hall with a pillar, a water hall behind a
    door, and a lava court open to the sky with a button and a switchable
    lamp."""
    world = shell(0, 0, 0, 1568, 512, 256, "brick1", "floor1", "ceil1", sky_over=(1120, 96, 1504, 416))
    world += divider_x(512, 0, 512, 0, 256, 224, 288, 128, "stone1")
    world += divider_x(1040, 0, 512, 0, 256, 224, 288, 128, "stone1")
    # A raised ledge along the back of the first room, with two steps.
    world.append(box(0, 416, 0, 512, 512, 32, "stone1", top="floor1"))
    world.append(box(160, 400, 0, 352, 416, 16, "stone1", top="floor1"))
    # Water pool standing on the floor of the second room, rimmed by a curb.
    world.append(box(592, 96, 0, 960, 112, 40, "stone1"))
    world.append(box(592, 400, 0, 960, 416, 40, "stone1"))
    world.append(box(592, 112, 0, 608, 400, 40, "stone1"))
    world.append(box(944, 112, 0, 960, 400, 40, "stone1"))
    world.append(box(608, 112, 0, 944, 400, 32, "*water1"))
    # Lava pit in the court, sunk between two stone banks.
    world.append(box(1056, 0, 0, 1568, 128, 24, "stone1", top="floor1"))
    world.append(box(1056, 384, 0, 1568, 512, 24, "stone1", top="floor1"))
    world.append(box(1200, 128, 0, 1440, 384, 8, "*lava1"))
    # A clip brush that keeps players off the ledge ends.
    world.append(box(0, 400, 32, 32, 512, 96, "clip"))

    ents = [entity([("classname", "worldspawn"), ("wad", WAD), ("message", "The Keep")], world)]
    ents.append(entity([("classname", "info_player_start"), origin(96, 96, 24), ("angle", "0")]))
    # Hall: a plain light, an _light, a flickering style, a slow-falloff wait.
    ents.append(entity([("classname", "light"), origin(128, 128, 192), ("light", "300")]))
    ents.append(entity([("classname", "light"), origin(384, 256, 200), ("_light", "220")]))
    ents.append(entity([("classname", "light"), origin(256, 464, 120), ("light", "150"), ("style", "1")]))
    ents.append(entity([("classname", "light"), origin(448, 64, 160), ("light", "200"), ("wait", "2")]))
    # A pillar as a func_wall.
    ents.append(entity([("classname", "func_wall")], [box(224, 192, 0, 288, 256, 256, "metal1")]))
    # Door between hall and water hall.
    ents.append(entity([("classname", "func_door"), ("angle", "-1"), ("speed", "100"), ("targetname", "gate1")],
                       [box(516, 224, 0, 524, 288, 128, "door1")]))
    # Water hall: a spot aimed at an info_null over the pool, a torch light.
    ents.append(entity([("classname", "light"), origin(776, 256, 224), ("light", "350"), ("target", "pooltarget"),
                        ("angle", "40")]))
    ents.append(entity([("classname", "info_null"), origin(776, 256, 40), ("targetname", "pooltarget")]))
    ents.append(entity([("classname", "light_torch"), origin(560, 64, 96)]))
    ents.append(entity([("classname", "light"), origin(1000, 448, 96), ("light", "180"), ("style", "10"), ("wait", "0.5")]))
    # Court: a mangle spot, a switchable lamp and the button that works it.
    ents.append(entity([("classname", "light"), origin(1100, 480, 200), ("light", "400"), ("mangle", "-45 -30 0"),
                        ("angle", "30")]))
    ents.append(entity([("classname", "light"), origin(1312, 448, 96), ("light", "250"), ("targetname", "courtlamp")]))
    ents.append(entity([("classname", "light"), origin(1312, 64, 96), ("light", "250"), ("targetname", "courtlamp")]))
    ents.append(entity([("classname", "func_button"), ("angle", "180"), ("target", "courtlamp"), ("wait", "1")],
                       [box(1552, 240, 64, 1568, 272, 96, "+0BTN")]))
    ents.append(entity([("classname", "trigger_once"), ("target", "gate1")],
                       [box(400, 192, 0, 448, 320, 96, "trigger")]))
    return "".join(ents)


def ceiling_with_sky(x0, y0, x1, y1, z0, z1, hole, ceil):
    """A ceiling slab over x0..x1, y0..y1 with the rectangle hole laid as sky."""
    hx0, hy0, hx1, hy1 = hole
    return [
        box(x0, y0, z0, hx0, y1, z1, ceil),
        box(hx1, y0, z0, x1, y1, z1, ceil),
        box(hx0, y0, z0, hx1, hy0, z1, ceil),
        box(hx0, hy1, z0, hx1, y1, z1, ceil),
        box(hx0, hy0, z0, hx1, hy1, z1, "sky1"),
    ]


def cistern():
    """An entry hall, a corridor closed by a pair of doors, a deep cistern
    with a slime pool and a platform, and a tower with a sky well over a
    water basin and a secret door."""
    t = 16
    w = []
    # Entry hall 0..384 x 0..384 x 0..192, doorway north at x 160..224.
    w.append(box(-t, -t, -t, 384 + t, 384 + t, 0, "floor1"))
    w.append(box(-t, -t, 192, 384 + t, 384 + t, 192 + t, "ceil1"))
    w.append(box(-t, -t, 0, 0, 384 + t, 192, "brick1"))
    w.append(box(384, -t, 0, 384 + t, 384 + t, 192, "brick1"))
    w.append(box(0, -t, 0, 384, 0, 192, "brick1"))
    w += divider_y(384, 0, 384, 0, 192, 160, 224, 128, "brick1")
    # Corridor 160..224 x 400..896 x 0..128.
    w.append(box(144, 400, -t, 240, 896, 0, "floor1"))
    w.append(box(144, 400, 128, 240, 896, 128 + t, "ceil1"))
    w.append(box(144, 400, 0, 160, 896, 128, "brick1"))
    w.append(box(224, 400, 0, 240, 896, 128, "brick1"))
    # Cistern 0..768 x 912..1408 x -64..256; its south wall has the corridor
    # mouth at x 160..224, z 0..128.
    cz0, cz1 = -64, 256
    w.append(box(-t, 896, cz0 - t, 784, 1408 + t, cz0, "floor1"))
    w.append(box(-t, 896, cz1, 784, 1408 + t, cz1 + t, "ceil1"))
    w.append(box(-t, 896, cz0, 0, 1408 + t, cz1, "stone1"))
    w.append(box(0, 1408, cz0, 768, 1408 + t, cz1, "stone1"))
    w += divider_y(896, 0, 768, cz0, cz1, 160, 224, 128, "stone1")
    w.append(box(160, 896, cz0, 224, 912, 0, "stone1"))
    # Steps down from the mouth to the cistern floor.
    for i in range(4):
        w.append(box(160, 912, cz0, 224, 944 + 32 * i, -16 * i, "stone1", top="floor1"))
    # East wall shared with the tower: doorway y 1088..1152, z 0..112, and a
    # ledge on the cistern side up to the doorway.
    w.append(box(768, 896, cz0 - t, 784, 1408 + t, 0, "stone1"))
    w += divider_x(768, 896, 1408 + t, 0, cz1, 1088, 1152, 112, "stone1")
    w.append(box(768, 896, cz1, 784, 1408 + t, 320, "brick1"))
    w.append(box(704, 1040, cz0, 768, 1200, 0, "stone1", top="floor1"))
    # Slime pool on the cistern floor.
    w.append(box(320, 1216, cz0, 704, 1408, -24, "*slime1"))
    # Tower 784..1168 x 912..1408 x 0..320 with a sky well and a basin.
    w.append(box(784, 896, -t, 1168 + t, 1408 + t, 0, "floor1"))
    w.append(box(1168, 896, 0, 1168 + t, 1408 + t, 320, "brick1"))
    w.append(box(784, 896, 0, 1168, 912, 320, "brick1"))
    w.append(box(784, 1408, 0, 1168, 1408 + t, 320, "brick1"))
    w += ceiling_with_sky(768, 896, 1168 + t, 1408 + t, 320, 320 + t, (880, 1056, 1072, 1248), "ceil1")
    w.append(box(880, 1056, 0, 1072, 1248, 24, "*water1"))

    ents = [entity([("classname", "worldspawn"), ("_wad", WAD), ("message", "The Cistern"), ("sounds", "2")], w)]
    ents.append(entity([("classname", "info_player_start"), origin(192, 96, 24), ("angle", "90")]))
    ents.append(entity([("classname", "light"), origin(96, 96, 160), ("light", "280")]))
    ents.append(entity([("classname", "light"), origin(288, 288, 160), ("_light", "240"), ("style", "2")]))
    ents.append(entity([("classname", "light"), origin(192, 680, 100), ("light", "160"), ("wait", "1.5")]))
    ents.append(entity([("classname", "light"), origin(384, 1216, 200), ("light", "400"), ("target", "slimespot"),
                        ("angle", "50")]))
    ents.append(entity([("classname", "info_null"), origin(512, 1312, -16), ("targetname", "slimespot")]))
    ents.append(entity([("classname", "light"), origin(64, 1360, 200), ("light", "300"), ("mangle", "45 -20 0")]))
    ents.append(entity([("classname", "light"), origin(640, 960, 120), ("light", "200"), ("targetname", "cisternlamp")]))
    ents.append(entity([("classname", "light"), origin(976, 1152, 280), ("light", "300"), ("targetname", "towerlamp")]))
    ents.append(entity([("classname", "light_flame"), origin(1120, 960, 96)]))
    # A pair of doors across the corridor, a secret door in the tower.
    ents.append(entity([("classname", "func_door"), ("angle", "0"), ("targetname", "corridor")],
                       [box(160, 600, 0, 192, 608, 128, "door1")]))
    ents.append(entity([("classname", "func_door"), ("angle", "180"), ("targetname", "corridor")],
                       [box(192, 600, 0, 224, 608, 128, "door1")]))
    ents.append(entity([("classname", "func_door_secret"), ("angle", "90")],
                       [box(1152, 1264, 0, 1168, 1328, 96, "brick1")]))
    # A platform over the slime, two buttons and a trigger.
    ents.append(entity([("classname", "func_plat"), ("height", "56")],
                       [box(448, 1248, -24, 576, 1376, -8, "metal1")]))
    ents.append(entity([("classname", "func_button"), ("angle", "90"), ("target", "cisternlamp")],
                       [box(96, 1392, 32, 128, 1408, 64, "+0BTN")]))
    ents.append(entity([("classname", "func_button"), ("angle", "0"), ("target", "towerlamp")],
                       [box(1152, 1000, 32, 1168, 1032, 64, "+0BTN")]))
    ents.append(entity([("classname", "trigger_multiple"), ("target", "corridor")],
                       [box(160, 540, 0, 224, 556, 96, "trigger")]))
    return "".join(ents)


def courtyard():
    """A courtyard open to the sky, lit by a sun, the sky dome and a minimum
    light: a tower and a low wall in the open throw the sun's shadows across
    the flagstones, an arcade along the north side lies in shade, lit by two
    lamps with other falloffs, and an awning on no posts (a func_wall that
    casts a shadow) shades a corner, as a banner shades the arcade."""
    world = shell(0, 0, 0, 1024, 768, 256, "brick1", "floor1", "ceil1", sky_over=(-16, -16, 1040, 784))
    # The arcade: a roof over the north strip on five pillars.
    world.append(box(0, 544, 160, 1024, 768, 176, "stone1", bottom="ceil1"))
    for x in (96, 288, 480, 672, 864):
        world.append(box(x, 544, 0, x + 32, 576, 160, "stone1"))
    # A tower and a low wall standing in the open.
    world.append(box(640, 192, 0, 768, 320, 224, "stone1", top="floor1"))
    world.append(box(192, 256, 0, 448, 272, 96, "brick1"))

    ents = [entity([("classname", "worldspawn"), ("wad", WAD), ("message", "The Courtyard"),
                    ("_sunlight", "220"), ("_sun_mangle", "136 -60 0"), ("_sunlight2", "80"),
                    ("_minlight", "16")], world)]
    ents.append(entity([("classname", "info_player_start"), origin(352, 480, 24), ("angle", "-30")]))
    # Lamps under the arcade: one falls off as 1 / distance, one not at all.
    ents.append(entity([("classname", "light"), origin(384, 672, 128), ("light", "160"), ("delay", "1")]))
    ents.append(entity([("classname", "light"), origin(768, 672, 128), ("light", "60"), ("delay", "3")]))
    # The awning, held by nothing, casts the sun's shadow on the corner.
    ents.append(entity([("classname", "func_wall"), ("_shadow", "1")],
                       [box(64, 64, 128, 256, 192, 136, "metal1")]))
    # A banner hung in the arcade (drawn, not solid) that shades the lamp's light.
    ents.append(entity([("classname", "func_detail_illusionary"), ("_shadow", "1")],
                       [box(448, 704, 64, 452, 760, 144, "door1")]))
    # A button on the tower and a trigger in front of it, which cast no shadow.
    ents.append(entity([("classname", "func_button"), ("angle", "180")],
                       [box(632, 240, 48, 640, 272, 80, "+0BTN")]))
    ents.append(entity([("classname", "trigger_once")], [box(928, 592, 0, 992, 640, 64, "trigger")]))
    return "".join(ents)


def main():
    os.makedirs(MAPS, exist_ok=True)
    for name, text in (("keep.map", keep()), ("cistern.map", cistern()), ("courtyard.map", courtyard())):
        with open(os.path.join(MAPS, name), "w") as f:
            f.write("// Example map of the morva tool chain; written by examples/genmaps.py\n")
            f.write(text)


if __name__ == "__main__":
    main()
