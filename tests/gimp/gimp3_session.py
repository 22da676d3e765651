# SPDX-License-Identifier: LGPL-3.0-or-later
# gimp3_session.py: what the GIMP 3 test drivers (gimp3_batch.py,
# gimp3_dialog.py) share, imported inside GIMP's Python-Fu: the work folder
# (MV_OUT), pictures in and out of it, the procedure's calls and the
# filters a layer carries.
import os

import gi

gi.require_version("Gimp", "3.0")
from gi.repository import Gimp, Gio  # noqa: E402

OUT = os.environ["MV_OUT"]
PROC = Gimp.get_pdb().lookup_procedure("plug-in-morvane-pin-warp")


def path(name):
    return os.path.join(OUT, name)


def load(name):
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(path(name)))
    return image, image.get_layers()[0]


def save(image, name):
    """Exports (PNG) or saves (XCF) by the name's ending."""
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path(path(name)), None)


def warp(image, drawables, text=None, merge=None, mode=Gimp.RunMode.NONINTERACTIVE):
    """Runs the procedure; returns (status name, returned text or the
    error's message)."""
    config = PROC.create_config()
    config.set_property("run-mode", mode)
    config.set_property("image", image)
    config.set_core_object_array("drawables", drawables)
    if text is not None:
        config.set_property("params-json", text)
    if merge is not None:
        config.set_property("merge", merge)
    values = PROC.run(config)
    return values.index(0).value_nick, values.index(1) if values.length() > 1 else None


def filters(drawable):
    return [{"name": f.get_name(), "op": f.get_operation_name(),
             "text": f.get_config().get_property("params-json")
             if f.get_operation_name() == "custom:morvane" else None}
            for f in drawable.get_filters()]


def saved_filters(image, name):
    """The filters of the image's first layer as an XCF keeps them: saved and
    loaded again (this process's filter objects keep the config they were
    first read with, so a text the plug-in changed shows only so)."""
    save(image, name)
    return filters(load(name)[1])
