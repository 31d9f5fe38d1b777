"""Opens a DXF file with an independent reader (ezdxf, recover mode), audits
it and draws its model space through ezdxf's own drawing frontend into a
backend that only records what it is asked to fill. Prints JSON, one object
per file given: the audit's error and fix counts and every filled polygon as
a list of [x, y] points.
"""
import json
import sys

from ezdxf import recover
from ezdxf.addons.drawing import Frontend, RenderContext
from ezdxf.addons.drawing.backend import Backend
from ezdxf.tools.fonts import FontMeasurements


class Fills(Backend):
    def __init__(self):
        super().__init__()
        self.fills = []

    def draw_filled_polygon(self, points, properties):
        self.fills.append([[p.x, p.y] for p in points])

    def set_background(self, color):
        pass

    def draw_point(self, pos, properties):
        pass

    def draw_line(self, start, end, properties):
        pass

    def draw_text(self, text, transform, properties, cap_height):
        pass

    def get_font_measurements(self, cap_height, font=None):
        return FontMeasurements(baseline=0, cap_height=cap_height, x_height=cap_height / 2,
                                descender_height=cap_height / 4)

    def get_text_line_width(self, text, cap_height, font=None):
        return len(text) * cap_height

    def clear(self):
        pass


def main(paths):
    out = []
    for path in paths:
        doc, auditor = recover.readfile(path)
        backend = Fills()
        Frontend(RenderContext(doc), backend).draw_layout(doc.modelspace(), finalize=True)
        out.append({"path": path, "errors": len(auditor.errors), "fixes": len(auditor.fixes), "fills": backend.fills})
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1:])
