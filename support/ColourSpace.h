#pragma once

// Colour-space conversions in float: red, green, blue, saturation and value in [0, 1], hue in
// degrees [0, 360).

// A grey (including black) has hue 0 and saturation 0.
void RgbToHsv(float r, float g, float b, float& hue, float& saturation, float& value);
// Saturation 0 (or less) gives the grey (v, v, v); a hue of 360 or more gives the colour of hue 0.
void HsvToRgb(float h, float s, float v, float& r, float& g, float& b);
