#pragma once

// The filter models the reference server offers, and the per-stream state that runs them.

#include <memory>
#include <string>
#include <vector>

#include "tools/refserver/wire.h"

namespace hush::refserver {

inline constexpr int kSampleRate = 8000;
inline constexpr std::size_t kLookahead = 240;  // samples; the client aligns its originals by this

enum class Model { denoise = 0, passThrough = 1, bandPass = 2, silence = 3 };

struct ModelInfo {
    int number;
    std::string lowpass;  // four characters, Hz
    std::string description;
};

// The models announced after login; the silence model (filtered = nothing) only when asked for,
// since it exists to let tests see the blend.
std::vector<ModelInfo> modelCatalogue(bool withSilenceModel);
// The "model   " argument: number, four-character lowpass, description.
std::string modelArgument(const ModelInfo& model);

struct Band {
    double low;
    double high;
};
// The CW band of a "bandpass" code; code 0 (none) and unknown codes get the wide CW band.
Band bandOfCode(int code);

// Second-order section, direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x);
    void reset() { x1 = x2 = y1 = y2 = 0; }
};
Biquad lowPass(double cutoff, double q);
Biquad highPass(double cutoff, double q);

// One client's stream: the chosen model and band, and the lookahead delay on both the filtered
// and the original audio, so that frame N's answer lines up with the client's saved original.
class StreamFilter {
  public:
    StreamFilter();
    ~StreamFilter();
    StreamFilter(const StreamFilter&) = delete;
    StreamFilter& operator=(const StreamFilter&) = delete;

    void setModel(int model);
    void setBandpass(int code);
    int model() const { return model_; }
    // Forgets all history: the delay lines start from silence again.
    void clear();
    void process(const Frame16& input, Frame16& filtered, Frame16& original);

  private:
    void filterFrame(const Frame16& input, Frame16& out);
    void rebuildBand();

    int model_ = 0;
    int bandCode_ = 0;
    std::vector<Biquad> band_;
    struct Denoiser;
    std::unique_ptr<Denoiser> denoiser_;
    std::array<std::int16_t, kLookahead> tailFiltered_{};
    std::array<std::int16_t, kLookahead> tailOriginal_{};
};

}  // namespace hush::refserver
