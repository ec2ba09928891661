// The CRT model (crt_model.h) as a GLSL ES 3.0 fragment shader, for the window's OpenGL context
// and the web page's WebGL2. The host puts "#version 300 es" (or "#version 330 core" for desktop
// OpenGL) before it and draws one triangle over the output.
//
// Inputs:
//   uLight    the monitor picture's light (CrtLight), 328 x 414 texels of RGB16UI, 16384 for
//             white, row 0 the top raster line, read with texelFetch only
//   uHalo     its halo (CrtHalo), 82 x 69 texels of RGB16UI, light with 16384 for white
//   uPlace    the picture's placement in the output, in pixels from the output's top left:
//             x, y, width, height
//   uOutputHeight  the output's height in pixels (gl_FragCoord counts from the bottom)
// The constants below are CrtConstants'; a test holds them equal. The tube's gamma is in uLight.
precision highp float;
precision highp int;
precision highp usampler2D;

uniform usampler2D uLight;
uniform usampler2D uHalo;
uniform vec4 uPlace;
uniform float uOutputHeight;

out vec4 fragColour;

const float SigmaDark = 0.22;
const float SigmaBright = 0.40;
const float SigmaAlong = 0.30;
const float MaskDim = 0.55;
const float Halation = 0.10;
const float LightOne = 16384.0;
const ivec2 Source = ivec2(328, 414);
const ivec2 HaloCells = ivec2(82, 69);
const float SqrtTwoPi = 2.5066282746310002;

// Abramowitz and Stegun 7.1.26, as the reference's tables use it.
float Erf(float x) {
    float a = abs(x);
    float t = 1.0 / (1.0 + 0.3275911 * a);
    float poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
    return sign(x) * (1.0 - poly * exp(-a * a));
}

float NormalCdf(float x) {
    return 0.5 * (1.0 + Erf(x * 0.70710678118654752));
}

vec3 LightAt(int column, int line) {
    if (column < 0 || column >= Source.x || line < 0 || line >= Source.y)
        return vec3(0.0);
    return vec3(texelFetch(uLight, ivec2(column, line), 0).rgb) / LightOne;
}

vec3 HaloAt(int x, int y) {
    return vec3(texelFetch(uHalo, ivec2(x, y), 0).rgb) / LightOne;
}

// A halo grid position: the first cell and the weight of the next.
void HaloTap(float position, int cells, out int first, out float weight) {
    float p = clamp(position, 0.0, float(cells - 1));
    float cell = min(floor(p), float(cells - 2));
    first = int(cell);
    weight = p - cell;
}

float Srgb(float light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * pow(light, 1.0 / 2.4) - 0.055;
}

void main() {
    vec2 at = vec2(gl_FragCoord.x, uOutputHeight - gl_FragCoord.y) - uPlace.xy;  // pixel centres
    vec2 beam = at * vec2(Source) / uPlace.zw;  // source pixels across, beam lines down
    vec2 whole = floor(beam);
    vec2 frac = beam - whole;
    int column = int(whole.x);
    int line = int(whole.y);

    // A source pixel's share of a point t pixels from its left edge is
    // NormalCdf(t / SigmaAlong) - NormalCdf((t - 1) / SigmaAlong); the three taps' shares
    // (t = frac.x + 1, frac.x, frac.x - 1) share their edges, so four values make all three.
    float edges[4];
    for (int j = 0; j < 4; ++j) edges[j] = NormalCdf((frac.x + 1.0 - float(j)) / SigmaAlong);
    float weights[3];
    float sum = 0.0;
    for (int j = 0; j < 3; ++j) {
        weights[j] = edges[j] - edges[j + 1];
        sum += weights[j];
    }
    vec3 light = vec3(0.0);
    for (int k = 0; k < 3; ++k) {
        float d = frac.y + 0.5 - float(k);
        vec3 along = vec3(0.0);
        for (int j = 0; j < 3; ++j) {
            vec3 l = LightAt(column - 1 + j, line - 1 + k);
            vec3 s = SigmaDark + (SigmaBright - SigmaDark) * l;
            along += l * exp(-d * d / (2.0 * s * s)) / (s * SqrtTwoPi) * (weights[j] / sum);
        }
        light += along;
    }

    int stripe = int(mod(floor(at.x), 3.0));
    vec3 mask = vec3(MaskDim);
    mask[stripe] = 1.0;
    light *= mask * (3.0 / (1.0 + 2.0 * MaskDim));

    int hx;
    int hy;
    float wx;
    float wy;
    HaloTap(at.x * float(HaloCells.x) / uPlace.z - 0.5, HaloCells.x, hx, wx);
    HaloTap(at.y * float(HaloCells.y) / uPlace.w - 0.5, HaloCells.y, hy, wy);
    vec3 above = mix(HaloAt(hx, hy), HaloAt(hx + 1, hy), wx);
    vec3 below = mix(HaloAt(hx, hy + 1), HaloAt(hx + 1, hy + 1), wx);
    vec3 halo = mix(above, below, wy);

    vec3 total = clamp((1.0 - Halation) * light + Halation * halo, 0.0, 1.0);
    bool inside = at.x >= 0.0 && at.y >= 0.0 && at.x < uPlace.z && at.y < uPlace.w;
    fragColour = inside ? vec4(Srgb(total.r), Srgb(total.g), Srgb(total.b), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);
}
