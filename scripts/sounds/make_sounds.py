"""Writes the demo's sound clips from their recipes (clips.py).

    make_sounds.py OUT_DIR [--game GAME_DIR] [--only NAME ...]
    make_sounds.py --list

Every clip that GAME_DIR/game.json names must have a recipe: a clip without
one is an error, so that a new clip in the game cannot go without its sound.
"""

import argparse
import json
import pathlib
import sys

import clips
import dsp


def game_clips(game_dir):
    path = pathlib.Path(game_dir) / "game.json"
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    names = doc.get("clips", [])
    if not isinstance(names, list) or not all(isinstance(c, str) for c in names):
        sys.exit("make-sounds: %s: \"clips\" is not a list of names" % path)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out", nargs="?")
    ap.add_argument("--game", help="a game folder whose game.json names the clips to check")
    ap.add_argument("--only", nargs="*", default=None)
    ap.add_argument("--list", action="store_true", help="print each clip and how it is made")
    args = ap.parse_args()

    if args.list:
        for name, recipe in clips.CLIPS.items():
            print("%s: %s\n" % (name, " ".join(recipe.__doc__.split())))
        return
    if not args.out:
        ap.error("an output folder is needed")

    if args.game:
        missing = [c for c in game_clips(args.game) if c not in clips.CLIPS]
        if missing:
            sys.exit("make-sounds: %s/game.json names clips without a recipe in scripts/sounds/clips.py: %s"
                     % (args.game, ", ".join(missing)))

    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    names = args.only if args.only is not None else list(clips.CLIPS)
    for name in names:
        if name not in clips.CLIPS:
            sys.exit("make-sounds: no recipe for clip '%s'" % name)
        x = clips.CLIPS[name]()
        peak = float(abs(x).max())
        if not (0.0 < peak <= 1.0):
            sys.exit("make-sounds: clip '%s' peaks at %.3f (outside 0..1)" % (name, peak))
        dsp.write_wav(out / (name + ".wav"), x)
        print("make-sounds: %s.wav %.2f s" % (name, len(x) / dsp.RATE))


if __name__ == "__main__":
    main()
