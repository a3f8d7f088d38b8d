/*
 * Filters one client's audio frame by frame and lists the models on offer. process() runs a frame
 * through filterFrame(), which picks the denoiser, the band-pass, silence or a plain copy, and
 * then delays both result and input by kLookahead samples through two tail buffers. The band-pass
 * is a chain of second-order sections rebuilt when the band code changes, and the denoiser is
 * created on first use. Both keep state between frames, so frames must come in order.
 */
#include "tools/refserver/models.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <speex/speex_preprocess.h>

namespace hush::refserver {

namespace {

constexpr double kButterworthQ1 = 0.5411961;  // the two sections of a 4th-order Butterworth
constexpr double kButterworthQ2 = 1.3065630;
constexpr int kNoiseSuppressDb = -30;
constexpr Band kWideCwBand{400.0, 1000.0};

// Rounds, then limits: 40000 becomes 32767 instead of wrapping to a negative sample.
std::int16_t clamp16(double v) {
    return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

std::vector<ModelInfo> modelCatalogue(bool withSilenceModel) {
    std::vector<ModelInfo> models{
        {0, "4000", "Noise suppressor"},
        {1, "4000", "Pass-through"},
        {2, "1500", "CW band-pass"},
    };
    if (withSilenceModel) models.push_back({3, "4000", "Silence (test)"});
    return models;
}

// The remainder keeps the number to one digit, so the lowpass starts at the second character:
// model 2 gives "21500CW band-pass".
std::string modelArgument(const ModelInfo& model) {
    return std::to_string(model.number % 10) + model.lowpass + model.description;
}

Band bandOfCode(int code) {
    switch (code) {
        case 1:
            return {500.0, 750.0};
        case 2:
            return {750.0, 1000.0};
        case 3:
            return {1000.0, 1250.0};
        default:
            return kWideCwBand;
    }
}

// y needs the old history, so the shift comes last, the older value moved first in each pair.
double Biquad::step(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

namespace {
// Second-order design with all coefficients divided by a0, which step() takes as 1. At 8000 Hz a
// cutoff of 1000 gives w = pi/4.
Biquad design(double cutoff, double q, bool high) {
    double w = 2 * std::numbers::pi * cutoff / kSampleRate;
    double alpha = std::sin(w) / (2 * q);
    double c = std::cos(w);
    double a0 = 1 + alpha;
    Biquad f;
    if (high) {
        f.b0 = (1 + c) / 2 / a0;
        f.b1 = -(1 + c) / a0;
        f.b2 = f.b0;
    } else {
        f.b0 = (1 - c) / 2 / a0;
        f.b1 = (1 - c) / a0;
        f.b2 = f.b0;
    }
    f.a1 = -2 * c / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
}
}  // namespace

Biquad lowPass(double cutoff, double q) {
    return design(cutoff, q, false);
}
Biquad highPass(double cutoff, double q) {
    return design(cutoff, q, true);
}

struct StreamFilter::Denoiser {
    SpeexPreprocessState* state = nullptr;
    Denoiser() {
        state = speex_preprocess_state_init(static_cast<int>(kFrameSamples), kSampleRate);
        int on = 1;
        int level = kNoiseSuppressDb;
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level);
    }
    ~Denoiser() { speex_preprocess_state_destroy(state); }
};

StreamFilter::StreamFilter() {
    rebuildBand();
}
// Defaulted here because unique_ptr needs the complete Denoiser, which the header only declares.
StreamFilter::~StreamFilter() = default;

void StreamFilter::setModel(int model) {
    if (model == model_) return;
    model_ = model;
    // Old filter history must not colour the new model. The tails stay, so samples held back from
    // the last frame are still delivered.
    denoiser_.reset();
    for (auto& s : band_) s.reset();
}

void StreamFilter::setBandpass(int code) {
    if (code == bandCode_) return;
    bandCode_ = code;
    rebuildBand();
}

void StreamFilter::rebuildBand() {
    Band band = bandOfCode(bandCode_);
    // Two high-pass sections at the lower edge, then two low-pass at the upper; the new ones start
    // without history.
    band_ = {highPass(band.low, kButterworthQ1), highPass(band.low, kButterworthQ2),
             lowPass(band.high, kButterworthQ1), lowPass(band.high, kButterworthQ2)};
}

void StreamFilter::clear() {
    denoiser_.reset();
    for (auto& s : band_) s.reset();
    tailFiltered_.fill(0);
    tailOriginal_.fill(0);
}

void StreamFilter::filterFrame(const Frame16& input, Frame16& out) {
    switch (static_cast<Model>(model_)) {
        case Model::denoise: {
            if (!denoiser_) denoiser_ = std::make_unique<Denoiser>();
            out = input;
            speex_preprocess_run(denoiser_->state, out.data());
            return;
        }
        case Model::bandPass:
            for (std::size_t i = 0; i < kFrameSamples; ++i) {
                double v = input[i];
                for (auto& s : band_) v = s.step(v);
                out[i] = clamp16(v);
            }
            return;
        case Model::silence:
            out.fill(0);
            return;
        case Model::passThrough:
        default:
            out = input;
            return;
    }
}

void StreamFilter::process(const Frame16& input, Frame16& filtered, Frame16& original) {
    Frame16 now{};
    filterFrame(input, now);
    // The first kFresh samples of a frame go out now and the last kLookahead wait for the next
    // call, so the first answer starts with 240 zeros.
    constexpr std::size_t kFresh = kFrameSamples - kLookahead;
    // answer = the held-back tail of the previous frame, then the head of this one
    std::copy(tailFiltered_.begin(), tailFiltered_.end(), filtered.begin());
    std::copy(now.begin(), now.begin() + kFresh, filtered.begin() + kLookahead);
    // Overwrites the tail only after its old content went out above; the other order would lose
    // those samples.
    std::copy(now.begin() + kFresh, now.end(), tailFiltered_.begin());
    std::copy(tailOriginal_.begin(), tailOriginal_.end(), original.begin());
    std::copy(input.begin(), input.begin() + kFresh, original.begin() + kLookahead);
    std::copy(input.begin() + kFresh, input.end(), tailOriginal_.begin());
}

}  // namespace hush::refserver
