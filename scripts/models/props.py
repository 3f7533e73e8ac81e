"""The demo's props: every static model of the levels.

Run by scripts/make-models:
    blender -b --factory-startup --python-exit-code 1 -P props.py -- OUTDIR

Each prop sits centred on its origin, the way the game's box colliders sit on
their entities, so that a renderer beside a collider of the same size covers
it. Sizes are real sizes in metres; a renderer may stretch a model to a size
of its own (walls and floors are unit blocks that the scenes stretch).
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit  # noqa: E402
from mathutils import Matrix  # noqa: E402


def planks(x, y, rng):
    board = (y // 8) % 2
    grain = 0.06 * math.sin(x * 0.9 + (y // 8) * 1.7) + rng.uniform(-0.04, 0.04)
    seam = 0.55 if y % 8 == 0 else 1.0
    base = (0.52, 0.36, 0.2) if board else (0.47, 0.32, 0.18)
    return tuple((c + grain) * seam for c in base)


def stone(x, y, rng):
    v = 0.45 + rng.uniform(-0.07, 0.07) + 0.04 * math.sin(x * 0.7) * math.cos(y * 0.5)
    return (v, v * 1.01, v * 1.04)


def brick(x, y, rng):
    row = y // 4
    offset = 4 if row % 2 else 0
    mortar = y % 4 == 0 or (x + offset) % 8 == 0
    if mortar:
        return (0.55, 0.53, 0.5)
    n = rng.uniform(-0.05, 0.05)
    return (0.48 + n, 0.26 + n, 0.2 + n)


def grass(x, y, rng):
    n = rng.uniform(-0.06, 0.06)
    return (0.16 + n * 0.5, 0.24 + n, 0.12 + n * 0.5)


def tiles(x, y, rng):
    line = x % 16 == 0 or y % 16 == 0
    v = 0.32 if line else 0.5 + rng.uniform(-0.03, 0.03)
    return (v, v * 0.98, v * 0.94)


def single(name, build):
    """One model file with one mesh of the same name."""
    kit.reset()
    mb = kit.MeshBuilder(name)
    build(mb)
    mb.build()


def crate(mb):
    wood = kit.material("CrateWood", (1, 1, 1), kit.make_texture("planks", 32, planks))
    frame = kit.material("CrateFrame", (0.33, 0.22, 0.12))
    mb.box((0, 0, 0), (0.96, 0.96, 0.96), wood, uv_scale=1.0)
    for sx in (-1, 1):
        for sz in (-1, 1):
            mb.box((sx * 0.46, 0, sz * 0.46), (0.09, 1.0, 0.09), frame)
    for sy in (-1, 1):
        for sz in (-1, 1):
            mb.box((0, sy * 0.46, sz * 0.46), (1.0, 0.09, 0.09), frame)
        for sx in (-1, 1):
            mb.box((sx * 0.46, sy * 0.46, 0), (0.09, 0.09, 1.0), frame)


def door(mb):
    wood = kit.material("DoorWood", (1, 1, 1), kit.make_texture("doorplanks", 32, planks))
    metal = kit.material("DoorMetal", (0.3, 0.3, 0.32), roughness=0.4)
    mb.box((0, 0, 0), (1.0, 2.1, 0.08), wood, uv_scale=1.0)
    for y in (-0.7, 0.7):
        mb.box((-0.3, y, 0), (0.35, 0.06, 0.1), metal)
    mb.box((0.38, 0, 0.07), (0.05, 0.05, 0.06), metal)
    mb.box((0.38, 0, -0.07), (0.05, 0.05, 0.06), metal)


def drawer(mb):
    wood = kit.material("DrawerWood", (0.45, 0.3, 0.18))
    front = kit.material("DrawerFront", (0.52, 0.36, 0.22))
    metal = kit.material("DrawerHandle", (0.7, 0.68, 0.6), roughness=0.3)
    mb.box((0, -0.09, 0), (0.56, 0.02, 0.48), wood)
    for sx in (-1, 1):
        mb.box((sx * 0.27, 0, 0), (0.02, 0.2, 0.48), wood)
    mb.box((0, 0, -0.23), (0.56, 0.2, 0.02), wood)
    mb.box((0, 0, 0.245), (0.6, 0.24, 0.03), front)
    mb.box((0, 0, 0.28), (0.16, 0.03, 0.03), metal)


def gate(mb):
    iron = kit.material("GateIron", (0.16, 0.16, 0.17), roughness=0.5)
    for i in range(9):
        x = -0.9 + i * 0.225
        mb.box((x, 0, 0), (0.04, 2.0, 0.04), iron)
        mb.cone((x, 1.05, 0), 0.04, 0.0, 0.12, 4, iron)
    for y in (-0.8, 0.0, 0.8):
        mb.box((0, y, 0), (1.9, 0.06, 0.05), iron)


def fuse(mb):
    glass = kit.material("FuseBody", (0.85, 0.75, 0.35), roughness=0.3)
    metal = kit.material("FuseCap", (0.75, 0.75, 0.78), roughness=0.25)
    mb.cone((0, 0, 0), 0.05, 0.05, 0.16, 8, glass)
    for y in (-0.095, 0.095):
        mb.cone((0, y, 0), 0.055, 0.055, 0.035, 8, metal)


def battery(mb):
    body = kit.material("BatteryBody", (0.12, 0.13, 0.14), roughness=0.6)
    label = kit.material("BatteryLabel", (0.9, 0.62, 0.08))
    metal = kit.material("BatteryTerminal", (0.75, 0.74, 0.7), roughness=0.3)
    mb.box((0, 0, 0), (0.26, 0.2, 0.17), body)
    mb.box((0, 0, 0.087), (0.2, 0.08, 0.005), label)
    for x in (-0.08, 0.08):
        mb.cone((x, 0.115, 0), 0.018, 0.018, 0.03, 6, metal)


def hammer(mb):
    wood = kit.material("HammerHandle", (0.55, 0.38, 0.2))
    metal = kit.material("HammerHead", (0.4, 0.4, 0.42), roughness=0.35)
    mb.box((0, -0.05, 0), (0.035, 0.34, 0.03), wood)
    mb.box((0, 0.15, 0), (0.16, 0.06, 0.05), metal)


def key(mb):
    brass = kit.material("KeyBrass", (0.85, 0.68, 0.25), roughness=0.3)
    rot = Matrix.Rotation(math.pi / 2, 4, "X")
    mb.cone((0, 0.06, 0), 0.03, 0.03, 0.008, 8, brass, rotation=rot)
    mb.box((0, -0.02, 0), (0.012, 0.11, 0.008), brass)
    mb.box((0.015, -0.06, 0), (0.02, 0.012, 0.008), brass)
    mb.box((0.012, -0.035, 0), (0.015, 0.012, 0.008), brass)


def lamp(mb):
    iron = kit.material("LampIron", (0.18, 0.18, 0.19), roughness=0.5)
    glow = kit.material("LampGlass", (1.0, 0.9, 0.6), emission=(1.0, 0.85, 0.55))
    mb.cone((0, -0.2, 0), 0.03, 0.03, 0.5, 6, iron)
    mb.cone((0, 0.12, 0), 0.1, 0.07, 0.16, 6, glow)
    mb.cone((0, 0.23, 0), 0.12, 0.0, 0.08, 6, iron)


def wall(mb):
    mat = kit.material("WallBrick", (1, 1, 1), kit.make_texture("brick", 32, brick))
    mb.box((0, 0, 0), (1, 1, 1), mat, uv_scale=1.0)


def export_single(out, name, build, file):
    single(name, build)
    kit.export(os.path.join(out, file))


def power_switch(out):
    kit.reset()
    box = kit.material("SwitchBox", (0.35, 0.37, 0.33), roughness=0.6)
    lever = kit.material("SwitchLever", (0.15, 0.15, 0.15), roughness=0.5)
    red = kit.material("SwitchOffLight", (0.8, 0.1, 0.05), emission=(0.6, 0.05, 0.02))
    green = kit.material("SwitchOnLight", (0.1, 0.8, 0.15), emission=(0.05, 0.7, 0.1))
    for name, angle, light in (("PowerSwitchOff", 0.6, red), ("PowerSwitchOn", -0.6, green)):
        mb = kit.MeshBuilder(name)
        mb.box((0, 0, 0), (0.4, 0.6, 0.18), box)
        rot = Matrix.Rotation(angle, 4, "X")
        mb.box((0, 0.02, 0.17), (0.05, 0.26, 0.05), lever, rotation=rot)
        mb.box((0.13, 0.22, 0.095), (0.05, 0.05, 0.02), light)
        mb.build()
    kit.export(os.path.join(out, "power_switch.glb"))


def tombstones(out):
    kit.reset()
    rock = kit.material("TombStone", (1, 1, 1), kit.make_texture("stone", 32, stone))
    mb = kit.MeshBuilder("TombRound")
    mb.box((0, -0.1, 0), (0.9, 0.9, 0.22), rock)
    rot = Matrix.Rotation(math.pi / 2, 4, "Y")
    mb.cone((0, 0.35, 0), 0.45, 0.45, 0.22, 12, rock, rotation=rot @ Matrix.Rotation(math.pi / 2, 4, "X"))
    mb.box((0, -0.52, 0), (1.1, 0.12, 0.4), rock)
    mb.build()
    mb = kit.MeshBuilder("TombCross")
    mb.box((0, -0.05, 0), (0.16, 1.0, 0.14), rock)
    mb.box((0, 0.2, 0), (0.6, 0.14, 0.14), rock)
    mb.box((0, -0.52, 0), (0.6, 0.12, 0.4), rock)
    mb.build()
    mb = kit.MeshBuilder("TombSlab")
    mb.box((0, 0, 0), (1.0, 0.5, 2.0), rock)
    mb.box((0, 0.3, -0.8), (0.8, 0.3, 0.15), rock)
    mb.build()
    kit.export(os.path.join(out, "tombstones.glb"))


def floors(out):
    kit.reset()
    for name, tex, fn in (("Grass", "grass", grass), ("Stone", "tiles", tiles)):
        mat = kit.material(name + "Floor", (1, 1, 1), kit.make_texture(tex, 32, fn))
        mb = kit.MeshBuilder(name)
        mb.box((0, 0, 0), (1, 1, 1), mat, uv_scale=1.0)
        mb.build()
    kit.export(os.path.join(out, "floor.glb"))


def main():
    out = kit.out_dir()
    export_single(out, "Crate", crate, "crate.glb")
    export_single(out, "Door", door, "door.glb")
    export_single(out, "Drawer", drawer, "drawer.glb")
    export_single(out, "Gate", gate, "gate.glb")
    export_single(out, "Fuse", fuse, "fuse.glb")
    export_single(out, "Battery", battery, "battery.glb")
    export_single(out, "Hammer", hammer, "hammer.glb")
    export_single(out, "Key", key, "key.glb")
    export_single(out, "Lamp", lamp, "lamp.glb")
    export_single(out, "Wall", wall, "wall.glb")
    power_switch(out)
    tombstones(out)
    floors(out)


main()
