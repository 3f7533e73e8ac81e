"""Shared helpers for the demo's model scripts (run inside Blender).

Geometry is written in the game's own axes: x to the right, y up, z forward
(a model faces +z), metres. `to_blender` turns a point into Blender's axes
(z up, a model faces -y) so that the glTF exporter, which turns Blender's
axes into glTF's, writes a model that faces glTF's +z with its left side at
+x; the game's model loader mirrors x once more on import.

Everything here is deterministic: no random numbers without a fixed seed,
and only primitives whose face order does not change between runs (cubes,
cones, circles, grids).
"""

import os
import random
import sys

import bmesh
import bpy
from mathutils import Matrix, Vector


def out_dir():
    argv = sys.argv
    if "--" not in argv or argv.index("--") + 1 >= len(argv):
        raise SystemExit("usage: blender -b --factory-startup --python-exit-code 1 -P script.py -- OUTDIR")
    path = argv[argv.index("--") + 1]
    os.makedirs(path, exist_ok=True)
    return path


def to_blender(p):
    x, y, z = p
    return Vector((-x, -z, y))


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps = 30
    scene.frame_start = 0
    scene.frame_end = 0


def material(name, color, texture=None, roughness=0.9, emission=None):
    """A principled material; `texture` is (image, ) from make_texture."""
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    bsdf = m.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*color[:3], 1.0)
    bsdf.inputs["Roughness"].default_value = roughness
    bsdf.inputs["Metallic"].default_value = 0.0
    if emission is not None:
        bsdf.inputs["Emission"].default_value = (*emission[:3], 1.0)
        bsdf.inputs["Emission Strength"].default_value = 1.0
    if texture is not None:
        tex = m.node_tree.nodes.new("ShaderNodeTexImage")
        tex.image = texture
        tex.interpolation = "Closest"
        m.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
    return m


def make_texture(name, size, pixel):
    """A size x size image whose pixel(x, y, rng) gives an (r, g, b) in 0..1."""
    rng = random.Random(name)
    img = bpy.data.images.new(name, width=size, height=size, alpha=False)
    px = []
    for y in range(size):
        for x in range(size):
            r, g, b = pixel(x, y, rng)
            px.extend((min(max(r, 0.0), 1.0), min(max(g, 0.0), 1.0), min(max(b, 0.0), 1.0), 1.0))
    img.pixels[:] = px
    img.pack()
    return img


class MeshBuilder:
    """Collects boxes (and a few other stable shapes) into one mesh."""

    def __init__(self, name):
        self.name = name
        self.bm = bmesh.new()
        self.uv = self.bm.loops.layers.uv.new("UVMap")
        self.materials = []
        self.groups = []          # vertex group names
        self.vertex_group = {}    # vertex index -> group index

    def _material_index(self, mat):
        if mat not in self.materials:
            self.materials.append(mat)
        return self.materials.index(mat)

    def _group_index(self, group):
        if group is None:
            return None
        if group not in self.groups:
            self.groups.append(group)
        return self.groups.index(group)

    def box(self, centre, size, mat, group=None, rotation=None, uv_scale=1.0):
        """An axis-aligned box in game axes (then turned by `rotation`, a
        Blender Matrix about the box's centre)."""
        before = set(self.bm.verts)
        res = bmesh.ops.create_cube(self.bm, size=1.0, calc_uvs=True)
        verts = res["verts"]
        sx, sy, sz = size
        # Game size (x, y, z) is Blender size (x, z, y).
        m = Matrix.Diagonal((sx, sz, sy, 1.0))
        if rotation is not None:
            m = rotation @ m
        m = Matrix.Translation(to_blender(centre)) @ m
        bmesh.ops.transform(self.bm, matrix=m, verts=verts)
        self._finish(verts, before, mat, group, uv_scale, size)

    def cone(self, centre, radius1, radius2, depth, segments, mat, group=None, rotation=None):
        """A cylinder or cone along the game's y axis."""
        before = set(self.bm.verts)
        res = bmesh.ops.create_cone(self.bm, cap_ends=True, cap_tris=False, segments=segments,
                                    radius1=radius1, radius2=radius2, depth=depth, calc_uvs=True)
        verts = res["verts"]
        m = Matrix.Identity(4)
        if rotation is not None:
            m = rotation @ m
        m = Matrix.Translation(to_blender(centre)) @ m
        bmesh.ops.transform(self.bm, matrix=m, verts=verts)
        self._finish(verts, before, mat, group, 1.0, (radius1 * 2, depth, radius1 * 2))

    def _finish(self, verts, before, mat, group, uv_scale, size):
        mi = self._material_index(mat)
        gi = self._group_index(group)
        faces = set()
        for v in verts:
            for f in v.link_faces:
                faces.add(f)
        self.bm.verts.index_update()
        for f in sorted(faces, key=lambda f: f.index):
            f.material_index = mi
            # World-scaled UVs: a texture repeats every metre / uv_scale.
            n = f.normal
            for loop in f.loops:
                co = loop.vert.co
                if abs(n.z) > 0.5:
                    u, v = co.x, co.y
                elif abs(n.x) > 0.5:
                    u, v = co.y, co.z
                else:
                    u, v = co.x, co.z
                loop[self.uv].uv = (u * uv_scale, v * uv_scale)
        if gi is not None:
            self.bm.verts.index_update()
            for v in verts:
                self.vertex_group[v.index] = gi

    def build(self, parent=None):
        mesh = bpy.data.meshes.new(self.name)
        self.bm.to_mesh(mesh)
        self.bm.free()
        for mat in self.materials:
            mesh.materials.append(mat)
        obj = bpy.data.objects.new(self.name, mesh)
        bpy.context.scene.collection.objects.link(obj)
        if self.groups:
            vgs = [obj.vertex_groups.new(name=g) for g in self.groups]
            for vi, gi in sorted(self.vertex_group.items()):
                vgs[gi].add([vi], 1.0, "REPLACE")
        if parent is not None:
            obj.parent = parent
        return obj


def export(path, animations=False):
    bpy.ops.export_scene.gltf(
        filepath=path,
        export_format="GLB",
        export_yup=True,
        export_apply=False,
        export_texcoords=True,
        export_normals=True,
        export_tangents=False,
        export_materials="EXPORT",
        export_colors=False,
        export_cameras=False,
        export_lights=False,
        export_extras=False,
        export_animations=animations,
        export_skins=animations,
        export_all_influences=False,
        export_def_bones=False,
        export_optimize_animation_size=True,
        export_force_sampling=True,
        export_nla_strips=True,
        export_current_frame=False,
        export_image_format="AUTO",
        use_selection=False,
        will_save_settings=False,
        check_existing=False,
    )
