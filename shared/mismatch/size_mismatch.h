// The picture an operator shows instead of its effect when an image input
// does not have the size of its main input.
#pragma once

class Image;

namespace fx {

// Every byte 60, crossed by a band 20 pixels wide with red and alpha 255
// from the left end of the first row towards the right end of the last. The
// band's centre column advances by W / H per row, summed in 32-bit floats,
// so late rows of a tall picture follow the rounding of that sum.
void SizeMismatchPicture(Image& image);

}  // namespace fx
