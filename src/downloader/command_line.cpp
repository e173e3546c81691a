#include "downloader/command_line.h"

#include <algorithm>

#include <array>

namespace velmar {
namespace {

using Args = std::vector<std::string_view>;

// "-j" and "--print" make yt-dlp quiet, which also silences progress;
// "--progress" brings the progress lines back.
const Args kFixed = {
    "--force-over",
    "--lazy-playlist",
    "-j",
    "--newline",
    "--no-simulate",
    "--progress-template",
    "download:%(progress)j",
    "--print",
    R"(post_process:{"status": "postprocessing"})",
    "--print",
    R"(after_move:{"status": "done", "path": %(filepath)j})",
    "--progress",
};

// Crops the embedded cover to a centred square.
constexpr std::string_view kSquareCover =
    R"T(EmbedThumbnail+ffmpeg_o:-c:v mjpeg -vf crop="'if(gt(ih,iw),iw,ih)':'if(gt(iw,ih),ih,iw)'")T";

struct Preset {
  std::string_view name;
  Args extras;
};

const std::array<Preset, 15> kPresets{{
    {"mp3", {"-x", "--audio-format", "mp3"}},
    {"ogg", {"-x", "--audio-format", "vorbis"}},
    {"mp4", {"--recode-video", "mp4"}},
    {"720p", {"-S", "height:720", "--recode-video", "mp4"}},
    {"audio", {"-x"}},
    {"video", {}},
    {"mp3meta", {"-x", "--audio-format", "mp3", "--embed-metadata"}},
    {"oggmeta", {"-x", "--audio-format", "vorbis", "--embed-metadata"}},
    {"mp3thumbnail", {"-x", "--audio-format", "mp3", "--embed-thumbnail", "--convert-thumbnail",
                      "jpg", "--ppa", kSquareCover}},
    {"oggthumbnail", {"-x", "--audio-format", "vorbis", "--embed-thumbnail",
                      "--convert-thumbnail", "jpg", "--ppa", kSquareCover}},
    {"mp3allmeta", {"-x", "--audio-format", "mp3", "--embed-thumbnail", "--convert-thumbnail",
                    "jpg", "--ppa", kSquareCover, "--embed-metadata"}},
    {"oggallmeta", {"-x", "--audio-format", "vorbis", "--embed-thumbnail", "--convert-thumbnail",
                    "jpg", "--ppa", kSquareCover, "--embed-metadata"}},
    {"sponsorblock", {"-S", "height:1080", "--sponsorblock-remove", "sponsor", "--recode-video",
                      "mp4"}},
    {"mp3sponsorblock", {"-x", "--audio-format", "mp3", "--sponsorblock-remove",
                         "music_offtopic"}},
    {"oggsponsorblock", {"-x", "--audio-format", "vorbis", "--sponsorblock-remove",
                         "music_offtopic"}},
}};

void append(std::vector<std::string>& out, const Args& args) {
  for (auto arg : args) out.emplace_back(arg);
}

}  // namespace

std::vector<std::string> preset_arguments(const std::optional<std::string>& preset) {
  std::vector<std::string> out;
  if (!preset) return out;
  for (const auto& p : kPresets) {
    if (p.name == *preset) {
      append(out, p.extras);
      break;
    }
  }
  return out;
}

bool is_known_preset(std::string_view name) {
  return std::any_of(kPresets.begin(), kPresets.end(), [&](const auto& p) { return p.name == name; });
}

std::vector<std::string_view> preset_names() {
  std::vector<std::string_view> names;
  for (const auto& p : kPresets) names.push_back(p.name);
  return names;
}

std::vector<std::string> ytdlp_arguments(std::string_view url,
                                         const std::optional<std::string>& preset) {
  return ytdlp_arguments(url, preset, {}, kOutputTemplate);
}

std::vector<std::string> ytdlp_arguments(std::string_view url, const std::optional<std::string>& preset,
                                         const std::vector<std::string>& option_args,
                                         std::string_view output_template) {
  std::vector<std::string> out;
  append(out, kFixed);
  for (auto& arg : preset_arguments(preset)) out.push_back(std::move(arg));
  out.insert(out.end(), option_args.begin(), option_args.end());
  out.emplace_back("--output");
  out.emplace_back(output_template);
  out.emplace_back("--");  // a URL that starts with "-" is never taken for an option
  out.emplace_back(url);
  return out;
}

std::vector<std::string> job_run_arguments(std::string_view url, const std::optional<std::string>& preset,
                                           const std::vector<std::string>& option_args,
                                           std::string_view output_template,
                                           const std::optional<ResumedRun>& resumed) {
  auto out = ytdlp_arguments(url, preset, option_args, output_template);
  if (!resumed) return out;
  // "--force-over" (always first) would delete what the earlier run left;
  // "--continue" resumes it. Only that one: the URL may be spelled alike.
  out.front() = "--continue";
  if (resumed->format_id) {
    // A single-file format's ".part" does not say which format it holds:
    // another one offered now must not be appended to it. Last, so that it
    // wins over the preset's and the options' sorting.
    // The first "--output" is the list's own: the URL comes after "--".
    const auto output = std::find(out.begin(), out.end(), "--output");
    out.insert(output, {"-f", *resumed->format_id});
  }
  return out;
}

}  // namespace velmar
