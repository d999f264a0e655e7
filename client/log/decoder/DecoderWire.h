// What the client (DecoderProcess.h) and KarvelPictureDecoder say to each other over their
// socket, written and read by this one piece on both sides. Numbers are 32 bits, little-endian.
//
//   decoder, once its doors are shut:  kReady
//   or, when the system refused them:   kUnconfined, and it leaves with kExitUnconfined
//   client:   a request: kRequestMagic, width, height, the file's length; then the file
//   decoder:  kTaken, once the whole request is in (before it decodes)
//   decoder:  an answer: kAnswerMagic, status, width, height, flags; then width * height * 4
//             bytes of pixels (premultiplied ARGB or RGB) when the status is kOk
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Qor::DecoderWire {

constexpr std::uint32_t kRequestMagic = 0x3144504B;  // "KPD1"
constexpr std::uint32_t kAnswerMagic = 0x3141504B;   // "KPA1"
constexpr std::uint32_t kOk = 0, kRefused = 1;
constexpr std::uint32_t kFlagAlpha = 1, kFlagRetiring = 2;
constexpr unsigned char kReady = 'R', kTaken = 'T', kUnconfined = 'U';
// The exit status of a decoder that could not shut its doors.
constexpr int kExitUnconfined = 3;
constexpr std::size_t kRequestBytes = 16, kAnswerBytes = 20;
// The threads a decoder runs at most: its own and the helpers Qt converts and scales large
// pictures on.
constexpr int kHelperThreads = 2;
constexpr int kMaxThreads = 1 + kHelperThreads;
// The largest file and picture a request may name.
constexpr std::uint32_t kMaxFileBytes = 16u << 20;
constexpr std::uint32_t kMaxPixels = 4u << 20;  // 2048 x 2048: LogBounds::kMaxPictureBytes

struct TRequest {
    std::uint32_t width = 0, height = 0, fileBytes = 0;
};
struct TAnswer {
    std::uint32_t status = kRefused, width = 0, height = 0, flags = 0;
};

// Whether a request may name a picture of `width` x `height` from a file of `fileBytes`: not
// empty, at most kMaxPixels and kMaxFileBytes.
bool Fits(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes);

std::array<unsigned char, kRequestBytes> Write(const TRequest& request);
std::array<unsigned char, kAnswerBytes> Write(const TAnswer& answer);
// What was sent; none when its magic is not the one of its kind, or a request does not fit.
std::optional<TRequest> ReadRequest(const std::array<unsigned char, kRequestBytes>& bytes);
std::optional<TAnswer> ReadAnswer(const std::array<unsigned char, kAnswerBytes>& bytes);

} // namespace Qor::DecoderWire
