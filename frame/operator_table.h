// The registration values of every operator of the system, in one place.
#pragma once

#include <cstdint>
#include <string_view>

namespace fx {

// One operator's registration values. RegistrationTags makes a pair from each field except
// registry_id, and package serves twice: as the category and, with ".hlp" added, as the help file,
// so "Tray1" gives "Tray1.hlp". The class_id also opens the operator's saved record, low byte
// first: 0x8001006F is stored as 6F 00 01 80. Changing it therefore changes what is written to
// saved records.
struct OperatorInfo {
  // OperatorInfoFor compares this whole string, so "TracePlugIn" finds a row and "Trace" does not.
  const char* registry_id;  // the display name followed by "PlugIn"; the class's name
  std::uint32_t class_id;
  const char* name;
  const char* short_name;
  const char* description;
  const char* package;
  // The hex digits read as decimal: Trace has 0x01010110 for package 1, place 10, so the place
  // after 09 is 0x10 and not 0x0A. Package 10 is written the same way, as in 0x01011001 for Movie.
  std::uint32_t order_code;  // 0x0101, then package number and place as BCD digits
};

// Rows are sorted by order_code, while the class ids follow no order here. A new row needs a
// registry_id and a class_id that no other row has, and an order_code whose package digits agree
// with package: Tray4 goes with 0x010104xx. The places need not start at 1; Tray1 and Tray6 begin
// at 2.
inline constexpr OperatorInfo kOperators[] = {
    {"CleanPlugIn", 0x8001006A, "Clean", "Cln", "For removing little bits of the image", "Tray1", 0x01010102},
    {"RushPlugIn", 0x80010072, "Rush", "Rsh", "For convergence blur effect", "Tray1", 0x01010103},
    {"SweepPlugIn", 0x8001006D, "Sweep", "Swp", "For performing directional blurring", "Tray1", 0x01010104},
    {"DefocusPlugIn", 0x8001006C, "Defocus", "Dfc", "For performing defocussing effects", "Tray1", 0x01010105},
    {"DitherPlugIn", 0x80010069, "Dither", "Dth", "Breaks up images by dithering", "Tray1", 0x01010106},
    {"FlarePlugIn", 0x80010070, "Flare", "Flr", "For light source flare simulation", "Tray1", 0x01010107},
    {"GlintPlugIn", 0x80010071, "Glint", "Gln", "For lens flare spot simulation", "Tray1", 0x01010108},
    {"SharpenPlugIn", 0x8001006B, "Sharpen", "Shp", "For performing sharpening effects", "Tray1", 0x01010109},
    {"TracePlugIn", 0x8001006F, "Trace", "Tra", "For tracing image value contours", "Tray1", 0x01010110},
    {"FocalPlugIn", 0x8001006E, "Focal", "Fcl", "For \"depth of field\" blurring", "Tray1", 0x01010111},
    {"WhiskPlugIn", 0x80010090, "Whisk", "Wsk", "For velocity blur effect", "Tray1", 0x01010112},
    {"CloudsPlugIn", 0x80010073, "Clouds", "Cld", "For creating cloud-like textures", "Tray4", 0x01010401},
    {"GlassPlugIn", 0x80010077, "Glass", "Gls", "For glass refraction simulation", "Tray4", 0x01010402},
    {"FacetPlugIn", 0x80010074, "Facet", "Facet", "For kaleidoscope simulation", "Tray4", 0x01010403},
    {"LightningPlugIn", 0x80010079, "Lightning", "Ltg", "For lightning simulation", "Tray4", 0x01010404},
    {"PoolPlugIn", 0x80010075, "Pool", "Pl", "For pool ripples", "Tray4", 0x01010405},
    {"PuddlePlugIn", 0x80010078, "Puddle", "Pdl", "For rain drops in water simulation", "Tray4", 0x01010406},
    {"RainPlugIn", 0x8001007A, "Rain", "Rn", "For rain simulation", "Tray4", 0x01010407},
    {"RipplePlugIn", 0x80010076, "Ripple", "Rpl", "For X-Y ripples", "Tray4", 0x01010408},
    {"SmokePlugIn", 0x8001007C, "Smoke", "Smk", "For smoke simulation", "Tray4", 0x01010409},
    {"SnowPlugIn", 0x8001007B, "Snow", "Sno", "For snow simulation", "Tray4", 0x01010410},
    {"FlamesPlugIn", 0x8001007E, "Flames", "Flm", "For flames simulation", "Tray6", 0x01010602},
    {"WaftPlugIn", 0x8001007F, "Waft", "Wft", "For \"waft\" image disintegration", "Tray6", 0x01010603},
    {"ScatterPlugIn", 0x80010080, "Scatter", "Sct", "For \"scatter\" image disintegration", "Tray6", 0x01010604},
    {"RoverPlugIn", 0x80010081, "Rover", "Rov", "For a magnifying lens effect", "Tray6", 0x01010605},
    {"SmearPlugIn", 0x80010082, "Smear", "Smr", "Blurring controlled by luminance", "Tray6", 0x01010606},
    {"MeshwarpPlugIn", 0x80010096, "Meshwarp", "Mwp", "Meshwarp Free Form Warp and Morph", "Tray8", 0x01010801},
    {"BlebPlugIn", 0x8001008C, "Bleb", "Blb", "For \"blebbing\" images", "Tray9", 0x01010901},
    {"CandlePlugIn", 0x80010085, "Candle", "Can", "Flame simulation", "Tray9", 0x01010902},
    {"FireballPlugIn", 0x8001008A, "Fireball", "Fbl", "Fireball simulation", "Tray9", 0x01010903},
    {"DripPlugIn", 0x80010086, "Drip", "Drp", "Drip-plop rain simulation", "Tray9", 0x01010904},
    {"RainbowPlugIn", 0x80010087, "Rainbow", "Rbo", "For simulating rainbows", "Tray9", 0x01010905},
    {"RaysPlugIn", 0x8001008B, "Rays", "Ray", "For silhouette edge light beams", "Tray9", 0x01010906},
    {"ChurnPlugIn", 0x80010089, "Churn", "Chn", "Turbulence", "Tray9", 0x01010907},
    {"VortexPlugIn", 0x80010088, "Vortex", "Vor", "For image swirl effects", "Tray9", 0x01010908},
    {"MoviePlugIn", 0x80010084, "Movie", "Mv", "For simulating old scratched film", "Tray10", 0x01011001},
    {"TVPlugIn", 0x80010083, "TV", "TV", "For faulty television simulation", "Tray10", 0x01011002},
    {"UnstepPlugIn", 0x8001008E, "Unstep", "Ust", "For reducing contouring on 8-bit YUV images", "Tray10", 0x01011003},
    {"ShakyPlugIn", 0x8001008D, "Shaky", "Shk", "For simulating camera shake", "Tray10", 0x01011004},
};

// The row of an operator class, found at compile time: an unknown class
// name does not compile.
consteval const OperatorInfo& OperatorInfoFor(std::string_view registry_id) {
  // A plain scan is enough, since it runs in the compiler and costs nothing at run time. The first
  // match wins, so a second row with the same registry_id would never be found.
  for (const OperatorInfo& info : kOperators) {
    // The reference stays valid for the whole program, because kOperators has static storage.
    if (std::string_view(info.registry_id) == registry_id) return info;
  }
  // Nothing is thrown at run time: reaching this line means the call is not a constant expression,
  // which a consteval function must be, so the compiler rejects the caller.
  throw "no such operator in the registration table";
}

}  // namespace fx
