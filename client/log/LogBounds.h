// What a character's log and its view keep of what the world sends, counted in bytes: the
// line counts (Log/LogBufferLine, Log/LogMaxLine) bound how many lines are kept, these bound
// what they may cost. Beyond a bound the rest is cut or the oldest lines go, and the player
// is told once (a system line in the log).
#pragma once

#include <cstddef>
#include <string_view>

namespace Qor::LogBounds {

// The longest received line the log converts and keeps, and a private window shows (bytes of
// the server's text, cut at a character boundary). A world's speech is a few hundred bytes; a line of pictures and
// colours seldom 2 KB. The HTML of the cut line is then at most some 11 times this (a
// "もなりざ" becomes some 90 bytes), which the view parses in a few milliseconds.
constexpr std::size_t kMaxLineBytes = 16u << 10;

// The buffered lines together, as weights (see Weight): 8 MiB holds 100,000 lines of 80
// bytes, the largest Log/LogBufferLine, or 500 lines of 16 KiB. The view shows at most this
// much more before it is cut back to the buffer, and as much again may wait to be drawn.
// A weight of HTML costs the log, its view and the view's drawing some 10 to 14 bytes of
// memory, so these hold the log near 250 MB whatever the world sends.
constexpr std::size_t kMaxLogWeight = 8u << 20;

// What an element costs beyond its bytes: the view keeps a node of some 600 bytes for it,
// and a line break a block of the drawn document.
constexpr std::size_t kElementWeight = 48;

// The weight of a fragment of HTML: its bytes, and kElementWeight for every element or
// comment ("<" stands in the log's HTML for nothing else: the text's own is "&lt;").
inline std::size_t Weight(std::string_view html)
{
    std::size_t elements = 0;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1))
        ++elements;
    return html.size() + elements * kElementWeight;
}

// The decoded pictures of the views. A picture is kept at the size it is shown (a tag's width
// and height; its own size where the tag gives none), and at most this large (a larger one is
// scaled down to fit, keeping its shape: 2048 x 2048 at 4 bytes a pixel) ...
constexpr std::size_t kMaxPictureBytes = 16u << 20;
// ... and all of them together at most this much (the views of all windows). Where a picture
// does not fit, the pictures out of sight (scrolled away, in a hidden or minimised window, or
// named by no line any more) give their room, the least recently seen first; a picture in
// sight may also take the room of the view that keeps the most, while that view keeps more
// than the asking one would with it. A picture that finds no room waits, and is asked for again
// when room can be made for it; a picture that gave its room is decoded again when it is seen
// again. 64 MiB holds four pictures of the largest size, or a thousand of 128 x 128; the
// process holds up to about twice it meanwhile (the copies decoding and drawing make).
constexpr std::size_t kMaxPicturesBytes = 64u << 20;

// Decoding (client/log/widgets/PictureDecode.h). What one decode may take at its peak, as
// read from the file's header before it starts: the decoder's own buffers (a progressive JPEG
// keeps the coefficients of its whole declared frame), the picture as decoded and the one
// kept. A file whose decode would take more is not decoded: a picture of 4096 x 4096 at 4
// bytes a pixel (64 MiB) scaled down to one kept (16 MiB) just fits.
constexpr std::size_t kMaxDecodeBytes = 96u << 20;
// The pictures all views keep and the decodes under way together: a decode starts only when
// its cost fits beside them. Beside kMaxPicturesBytes kept there is always room for one
// decode of kMaxDecodeBytes.
constexpr std::size_t kMaxPictureMemoryBytes = kMaxPicturesBytes + kMaxDecodeBytes;
// Decodes under way at once in the whole process; the rest wait their turn.
constexpr std::size_t kMaxDecodesAtOnce = 2;
// The files (as downloaded or read) that wait for a decode together; a view's loader waits
// for room before it hands over another.
constexpr std::size_t kMaxDecodeQueueBytes = 32u << 20;
// The files of pictures on their way, in every view together: being downloaded or read,
// waiting for a decode, decoding. A download takes its room as its Content-Length says (or as
// its bytes come); a picture that finds no room within PictureSource::kRoomWaitMs waits, and is
// asked for again when its host has room.
constexpr std::size_t kMaxPictureFilesBytes = 64u << 20;
// ... of which the files of one host (a web address's host, whatever its scheme and port: a
// world names as many ports as it likes; the program folder's files count as one) take at most
// a quarter, one file of the largest size: a host that claims much and sends slowly holds no
// more, and the others' pictures find room.
constexpr std::size_t kMaxPictureFilesBytesPerHost = kMaxPictureFilesBytes / 4;
// The downloads and file reads of one view under way at once, and of them those of one server:
// a prompt server's picture never waits behind slow ones.
constexpr std::size_t kMaxPictureLoadsPerView = 4;
constexpr std::size_t kMaxPictureLoadsPerServer = 2;

// The decoder processes (client/log/decoder/DecoderProcess.h), one a decoding thread: what
// the system lets each use. Its address space holds the program and Qt's libraries (some 70
// MiB mapped), the stacks of the two threads Qt converts large pictures on, a file of 16 MiB
// twice and the decode of kMaxDecodeBytes; past it an allocation fails and the picture is not
// shown. Each picture may take two seconds of CPU (a picture of 4096 x 4096 takes well under
// one) and, waiting included, ten seconds in all; a decoder is started again after a minute
// of CPU. A decoder not ready ten seconds after its start (it took 0.1-3.3 s on a machine
// loaded to 18 on 8 CPUs) has failed to start.
constexpr std::size_t kDecoderAddressSpaceBytes = 384u << 20;
constexpr int kDecoderCpuSecondsPerPicture = 2;
constexpr int kDecoderCpuSecondsLife = 60;
constexpr int kDecoderWallMs = 10000;
constexpr int kDecoderReadyMs = 10000;

} // namespace Qor::LogBounds
