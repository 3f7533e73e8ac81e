"""The demo's zombie: a low-poly figure about 1.9 m tall, skinned to eleven
bones named like the body parts of the zombie template (Hips, Chest, Head,
ArmL, ForearmL, ArmR, ForearmR, LegL, ShinL, LegR, ShinR), with the clips
"idle", "walk" and "attack".

Run by scripts/make-models:
    blender -b --factory-startup --python-exit-code 1 -P zombie.py -- OUTDIR

Each vertex follows one bone, so a body part moved by the ragdoll carries
its piece of the skin rigidly. The figure's origin is between its feet.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bpy  # noqa: E402
import kit  # noqa: E402

# name: (head, tail, parent), in game axes (x right, y up, z forward).
BONES = {
    "Hips": ((0, 0.92, 0), (0, 1.12, 0), None),
    "Chest": ((0, 1.15, 0), (0, 1.55, 0), "Hips"),
    "Head": ((0, 1.58, 0), (0, 1.9, 0), "Chest"),
    "ArmL": ((-0.3, 1.54, 0), (-0.3, 1.23, 0), "Chest"),
    "ForearmL": ((-0.3, 1.22, 0), (-0.3, 0.86, 0), "ArmL"),
    "ArmR": ((0.3, 1.54, 0), (0.3, 1.23, 0), "Chest"),
    "ForearmR": ((0.3, 1.22, 0), (0.3, 0.86, 0), "ArmR"),
    "LegL": ((-0.1, 0.88, 0), (-0.1, 0.46, 0), "Hips"),
    "ShinL": ((-0.1, 0.45, 0), (-0.1, 0.03, 0), "LegL"),
    "LegR": ((0.1, 0.88, 0), (0.1, 0.46, 0), "Hips"),
    "ShinR": ((0.1, 0.45, 0), (0.1, 0.03, 0), "LegR"),
}


def mottled(x, y, rng):
    n = rng.uniform(-0.05, 0.05) + 0.04 * math.sin(x * 1.3 + y * 0.7)
    return (0.42 + n, 0.52 + n, 0.36 + n)


def rags(x, y, rng):
    n = rng.uniform(-0.05, 0.05)
    stain = 0.7 if (x * 7 + y * 3) % 23 < 4 else 1.0
    return ((0.2 + n) * stain, (0.24 + n) * stain, (0.33 + n) * stain)


def body(mb):
    skin = kit.material("ZombieSkin", (1, 1, 1), kit.make_texture("zombieskin", 32, mottled))
    shirt = kit.material("ZombieShirt", (1, 1, 1), kit.make_texture("zombieshirt", 32, rags))
    trousers = kit.material("ZombieTrousers", (0.28, 0.22, 0.16))
    eyes = kit.material("ZombieEyes", (0.9, 0.15, 0.05), emission=(0.9, 0.1, 0.02))
    mouth = kit.material("ZombieMouth", (0.18, 0.05, 0.04))
    mb.box((0, 1.0, 0), (0.36, 0.22, 0.24), trousers, "Hips", uv_scale=4)
    mb.box((0, 1.35, 0), (0.42, 0.42, 0.25), shirt, "Chest", uv_scale=4)
    mb.box((0, 1.6, 0), (0.1, 0.06, 0.1), skin, "Head", uv_scale=4)
    mb.box((0, 1.75, 0.01), (0.24, 0.28, 0.25), skin, "Head", uv_scale=4)
    for sx in (-1, 1):
        mb.box((sx * 0.055, 1.78, 0.13), (0.05, 0.03, 0.02), eyes, "Head")
    mb.box((0, 1.67, 0.13), (0.1, 0.03, 0.02), mouth, "Head")
    for side, sx in (("L", -1), ("R", 1)):
        mb.box((sx * 0.3, 1.41, 0), (0.12, 0.28, 0.12), shirt, "Arm" + side, uv_scale=4)
        mb.box((sx * 0.3, 1.08, 0), (0.1, 0.28, 0.1), skin, "Forearm" + side, uv_scale=4)
        mb.box((sx * 0.3, 0.89, 0.01), (0.09, 0.1, 0.11), skin, "Forearm" + side, uv_scale=4)
        mb.box((sx * 0.1, 0.68, 0), (0.15, 0.4, 0.15), trousers, "Leg" + side)
        mb.box((sx * 0.1, 0.26, 0), (0.13, 0.38, 0.13), trousers, "Shin" + side)
        mb.box((sx * 0.1, 0.04, 0.04), (0.13, 0.08, 0.24), mouth, "Shin" + side)


def armature():
    arm_data = bpy.data.armatures.new("ZombieRig")
    rig = bpy.data.objects.new("ZombieRig", arm_data)
    bpy.context.scene.collection.objects.link(rig)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.mode_set(mode="EDIT")
    for name, (head, tail, parent) in BONES.items():
        b = arm_data.edit_bones.new(name)
        b.head = kit.to_blender(head)
        b.tail = kit.to_blender(tail)
        b.roll = 0.0
        b.use_connect = False
        if parent:
            b.parent = arm_data.edit_bones[parent]
    bpy.ops.object.mode_set(mode="OBJECT")
    for pb in rig.pose.bones:
        pb.rotation_mode = "XYZ"
    return rig


# A clip is {bone: [(frame, (rx, ry, rz) in degrees)]} plus hip height
# offsets [(frame, dz)]. Rotations are about the bone's own axes: x bends
# the limb forward (+) or back (-) for the vertical bones of this rig.
def swing(frames, values):
    return list(zip(frames, values))


ARMS_OUT = 80  # a zombie reaches forward


def clip_idle():
    f = [0, 30, 60]
    return {
        "ArmL": swing(f, [(ARMS_OUT, 0, 4), (ARMS_OUT - 8, 0, 6), (ARMS_OUT, 0, 4)]),
        "ArmR": swing(f, [(ARMS_OUT - 6, 0, -4), (ARMS_OUT + 2, 0, -6), (ARMS_OUT - 6, 0, -4)]),
        "ForearmL": swing(f, [(10, 0, 0), (16, 0, 0), (10, 0, 0)]),
        "ForearmR": swing(f, [(14, 0, 0), (8, 0, 0), (14, 0, 0)]),
        "Chest": swing(f, [(6, 0, 3), (9, 0, -3), (6, 0, 3)]),
        "Head": swing(f, [(-8, 6, 10), (-4, -6, 14), (-8, 6, 10)]),
    }, swing(f, [0.0, -0.015, 0.0])


def clip_walk():
    f = [0, 8, 16, 24, 32]
    leg = [(28, 0, 0), (0, 0, 0), (-24, 0, 0), (0, 0, 0), (28, 0, 0)]
    leg2 = [(-24, 0, 0), (0, 0, 0), (28, 0, 0), (0, 0, 0), (-24, 0, 0)]
    shin = [(-10, 0, 0), (-40, 0, 0), (-8, 0, 0), (-5, 0, 0), (-10, 0, 0)]
    shin2 = [(-8, 0, 0), (-5, 0, 0), (-10, 0, 0), (-40, 0, 0), (-8, 0, 0)]
    return {
        "LegL": swing(f, leg),
        "LegR": swing(f, leg2),
        "ShinL": swing(f, shin),
        "ShinR": swing(f, shin2),
        "ArmL": swing(f, [(ARMS_OUT - 6, 0, 4), (ARMS_OUT, 0, 4), (ARMS_OUT + 6, 0, 4), (ARMS_OUT, 0, 4), (ARMS_OUT - 6, 0, 4)]),
        "ArmR": swing(f, [(ARMS_OUT + 6, 0, -4), (ARMS_OUT, 0, -4), (ARMS_OUT - 6, 0, -4), (ARMS_OUT, 0, -4), (ARMS_OUT + 6, 0, -4)]),
        "ForearmL": swing(f, [(12, 0, 0), (16, 0, 0), (12, 0, 0), (8, 0, 0), (12, 0, 0)]),
        "ForearmR": swing(f, [(12, 0, 0), (8, 0, 0), (12, 0, 0), (16, 0, 0), (12, 0, 0)]),
        "Chest": swing(f, [(10, -6, 0), (12, 0, 0), (10, 6, 0), (12, 0, 0), (10, -6, 0)]),
        "Head": swing(f, [(-10, 4, 6), (-8, 0, 6), (-10, -4, 6), (-8, 0, 6), (-10, 4, 6)]),
    }, swing(f, [0.0, 0.03, 0.0, 0.03, 0.0])


def clip_attack():
    f = [0, 8, 14, 24]
    return {
        "ArmL": swing(f, [(ARMS_OUT, 0, 4), (150, 0, 10), (40, 0, -6), (ARMS_OUT, 0, 4)]),
        "ArmR": swing(f, [(ARMS_OUT, 0, -4), (150, 0, -10), (40, 0, 6), (ARMS_OUT, 0, -4)]),
        "ForearmL": swing(f, [(10, 0, 0), (30, 0, 0), (0, 0, 0), (10, 0, 0)]),
        "ForearmR": swing(f, [(10, 0, 0), (30, 0, 0), (0, 0, 0), (10, 0, 0)]),
        "Chest": swing(f, [(6, 0, 0), (-8, 0, 0), (24, 0, 0), (6, 0, 0)]),
        "Head": swing(f, [(-8, 0, 0), (4, 0, 0), (-14, 0, 0), (-8, 0, 0)]),
    }, swing(f, [0.0, 0.0, -0.04, 0.0])


def add_clip(rig, name, clip):
    rotations, hips = clip
    action = bpy.data.actions.new(name)
    rig.animation_data.action = action
    for pb in rig.pose.bones:
        pb.rotation_euler = (0, 0, 0)
        pb.location = (0, 0, 0)
    for bone, keys in rotations.items():
        pb = rig.pose.bones[bone]
        for frame, (rx, ry, rz) in keys:
            # A bone that points down turns the other way about its x axis than
            # one that points up: the clips are written with + as forward.
            sign = -1 if BONES[bone][1][1] < BONES[bone][0][1] else 1
            pb.rotation_euler = (math.radians(sign * rx), math.radians(ry), math.radians(rz))
            pb.keyframe_insert("rotation_euler", frame=frame)
    hip = rig.pose.bones["Hips"]
    for frame, dz in hips:
        # The hips bone points up: its own y axis is the game's up.
        hip.location = (0, dz, 0)
        hip.keyframe_insert("location", frame=frame)
    for fc in action.fcurves:
        for kp in fc.keyframe_points:
            kp.interpolation = "LINEAR"
    track = rig.animation_data.nla_tracks.new()
    track.name = name
    track.strips.new(name, int(action.frame_range[0]), action)
    rig.animation_data.action = None


def main():
    out = kit.out_dir()
    kit.reset()
    rig = armature()
    mb = kit.MeshBuilder("Zombie")
    body(mb)
    mesh = mb.build(parent=rig)
    mod = mesh.modifiers.new("Armature", "ARMATURE")
    mod.object = rig
    rig.animation_data_create()
    add_clip(rig, "idle", clip_idle())
    add_clip(rig, "walk", clip_walk())
    add_clip(rig, "attack", clip_attack())
    bpy.context.scene.frame_end = 60
    kit.export(os.path.join(out, "zombie.glb"), animations=True)


main()
