"""The player's weapons as view models: the pistol and the shotgun.

Run by scripts/make-models:
    blender -b --factory-startup --python-exit-code 1 -P weapons.py -- OUTDIR

A view model's origin is the hand's grip; the barrel points forward (+z in
the game's axes), so the window can hold it in front of the camera.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kit  # noqa: E402


def pistol(out):
    kit.reset()
    steel = kit.material("PistolSlide", (0.16, 0.16, 0.18), roughness=0.35)
    grip = kit.material("PistolGrip", (0.09, 0.08, 0.07), roughness=0.8)
    sight = kit.material("PistolSight", (0.9, 0.9, 0.85))
    mb = kit.MeshBuilder("Pistol")
    mb.box((0, 0.06, 0.07), (0.032, 0.034, 0.2), steel)
    mb.box((0, 0.03, 0.05), (0.028, 0.03, 0.15), steel)
    mb.box((0, -0.03, -0.005), (0.03, 0.1, 0.045), grip)
    mb.box((0, 0.0, 0.035), (0.008, 0.025, 0.03), steel)
    mb.box((0, 0.08, 0.16), (0.006, 0.008, 0.008), sight)
    mb.box((0, 0.08, -0.02), (0.014, 0.008, 0.008), sight)
    mb.build()
    kit.export(os.path.join(out, "pistol.glb"))


def shotgun(out):
    kit.reset()
    steel = kit.material("ShotgunBarrel", (0.14, 0.14, 0.15), roughness=0.3)
    wood = kit.material("ShotgunWood", (0.42, 0.25, 0.12), roughness=0.7)
    mb = kit.MeshBuilder("Shotgun")
    mb.box((0, 0.05, 0.3), (0.035, 0.035, 0.6), steel)
    mb.box((0, 0.015, 0.25), (0.03, 0.03, 0.45), steel)
    mb.box((0, 0.01, 0.22), (0.05, 0.045, 0.16), wood)
    mb.box((0, 0.03, -0.02), (0.05, 0.07, 0.16), steel)
    mb.box((0, -0.03, -0.1), (0.04, 0.1, 0.06), wood)
    mb.box((0, -0.01, -0.28), (0.045, 0.09, 0.26), wood)
    mb.build()
    kit.export(os.path.join(out, "shotgun.glb"))


def main():
    out = kit.out_dir()
    pistol(out)
    shotgun(out)


main()
