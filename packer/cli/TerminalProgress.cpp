#include "TerminalProgress.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "Plural.h"

namespace {
constexpr int widestBar = 40;
constexpr int unknownColumns = 80;
constexpr int narrowestBar = 4;
// Below this the rate says more of the start than of the run.
constexpr double shortestRatedSeconds = 0.5;
// A line whose percentage did not move is drawn again after this.
constexpr auto redrawEvery = std::chrono::milliseconds(500);

std::string clock(double seconds) {
    const long long whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The parts that are not empty, two spaces apart.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        if (!part.empty()) text += (text.empty() ? "" : "  ") + part;
    return text;
}

}  // namespace

TerminalProgress::TerminalProgress(std::string label, bool enabled, int columns)
    : label_(std::move(label)),
      enabled_(enabled),
      columns_(columns > 0 ? columns : unknownColumns),
      started_(std::chrono::steady_clock::now()) {}

TerminalProgress::~TerminalProgress() { finish(); }

std::string TerminalProgress::line(const std::string& label, uint64_t done, uint64_t total, double seconds,
                                   int columns) {
    if (done > total) done = total;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    const std::string sizes = humanSize(done) + "/" + humanSize(total);
    std::string rate, left;
    if (seconds >= shortestRatedSeconds && done > 0) {
        const double perSecond = static_cast<double>(done) / seconds;
        rate = humanSize(static_cast<uint64_t>(perSecond)) + "/s";
        left = clock(static_cast<double>(total - done) / perSecond) + " left";
    }
    // What is shown, from all to the least: the rate goes first, then the bytes.
    const std::vector<std::vector<std::string>> choices = {
        {number, sizes, rate, left}, {number, sizes, left}, {number, left}, {number}};
    // The bar keeps its width from the start to the end: it leaves room for
    // the widest that the rest usually grows to.
    const std::string widest = joined({"100%", humanSize(total) + "/" + humanSize(total), "99.9 MB/s", "00:00 left"});
    // The last column stays free: a character there makes some terminals wrap.
    const int room = columns - 1;
    for (size_t choice = 0; choice < choices.size(); ++choice) {
        std::string info = joined(choices[choice]);
        if (choice == 0 && info.size() < widest.size()) info.resize(widest.size(), ' ');
        const int barRoom = room - static_cast<int>(label.size() + info.size()) - 4;  // " [", "] "
        if (choice == 0 && barRoom >= narrowestBar) {
            const int bar = barRoom < widestBar ? barRoom : widestBar;
            const int filled = percent * bar / 100;
            return label + " [" + std::string(static_cast<size_t>(filled), '#') +
                   std::string(static_cast<size_t>(bar - filled), ' ') + "] " + info;
        }
        info = joined(choices[choice]);
        if (static_cast<int>(label.size() + 1 + info.size()) <= room) return label + " " + info;
    }
    return number;
}

void TerminalProgress::draw(const std::string& text) {
    // Spaces over what a longer line left.
    const std::string padding(drawnWidth_ > text.size() ? drawnWidth_ - text.size() : 0, ' ');
    std::fprintf(stderr, "\r%s%s", text.c_str(), padding.c_str());
    std::fflush(stderr);
    drawnWidth_ = text.size();
    drawnAt_ = std::chrono::steady_clock::now();
    drawn_ = true;
}

void TerminalProgress::update(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    const auto now = std::chrono::steady_clock::now();
    if (percent == shownPercent_ && drawn_ && now - drawnAt_ < redrawEvery) return;
    shownPercent_ = percent;
    draw(line(label_, done, total, std::chrono::duration<double>(now - started_).count(), columns_));
}

void TerminalProgress::finish() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
    std::fflush(stderr);
    drawn_ = false;
    enabled_ = false;
}
