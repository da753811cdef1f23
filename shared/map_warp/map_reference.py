"""What the numpy references of the map-warp operators share: the pixel grid
in image widths, in float32 as the operators compute it, and the C++ arrays
the planes are written as."""
import numpy as np

f32 = np.float32
RAD = 0.017453292522222223  # degrees to radians, 3.141592654 / 180


class Grid:
    """A W x H frame of pixel aspect a: 1/W, a/W, W, W/a and H*a/W in float32,
    and each pixel's offset (dx, dy) from a centre, in image widths."""

    def __init__(self, W, H, a):
        self.W, self.H = W, H
        a = f32(a)
        self.per_column = f32(1) / f32(W)
        self.per_row = a / f32(W)
        self.columns = f32(W)
        self.rows = f32(W) / a
        self.point_y = f32(H) * a / f32(W)

    def centre(self, x, y):
        """A point's fractions as a centre in image widths."""
        return f32(x), f32(y) * self.point_y

    def offsets(self, cx, cy):
        i, j = np.meshgrid(np.arange(self.H), np.arange(self.W), indexing="ij")
        return j.astype(f32) * self.per_column - cx, i.astype(f32) * self.per_row - cy

    def planes(self, cx, cy, ox, oy, at_centre):
        """The source offsets (ox, oy) back as columns and rows; the centre's
        own pixels map onto it."""
        x = np.where(at_centre, cx * self.columns, (ox + cx) * self.columns).astype(f32)
        y = np.where(at_centre, cy * self.rows, (oy + cy) * self.rows).astype(f32)
        return x, y


def literal(v):
    text = f"{v:.9g}"
    return text + ("f" if "." in text or "e" in text else ".0f")


def print_planes(name, x, y):
    for axis, values in (("X", x), ("Y", y)):
        print(f"constexpr float {name}{axis}[{values.size}] = {{{', '.join(literal(v) for v in values.ravel())}}};")
