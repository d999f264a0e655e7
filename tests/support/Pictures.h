// Picture files made for the tests and benchmarks: encoded pictures of the formats the views
// read, and the files a hostile world could send (headers that declare more than they hold,
// texts and comments by the megabyte, scans without end).
#pragma once

#include <QColor>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TestSupport {

// A picture whose colours run across it (red with x, green with y), so that every encoder has
// work to do.
QImage Gradient(int width, int height);
// `image` as the bytes of a file of `format` ("png", "jpeg", "bmp"), a JPEG progressive when
// asked; empty when it could not be written.
std::string Encode(const QImage& image, const char* format, bool progressive = false);
// A PNG of `width` x `height` in one colour (of `format`: with alpha, the colour's alpha stays).
std::string Png(int width, int height, QColor colour = Qt::red, QImage::Format format = QImage::Format_RGB32);

// A PNG of 64 x 64 whose header declares `width` x `height` (its checksum made again, so that
// the header reads as sound).
std::string DeclaringPng(std::uint32_t width, std::uint32_t height);
// A JPEG of 64 x 64 (4:2:0), baseline or progressive, whose frame header declares `width` x
// `height`: its scans hold far fewer blocks than the frame, as a hostile file's would. Empty
// when the encoder wrote no such frame.
std::string DeclaringJpeg(bool progressive, int width, int height);
// `png` with `chunks` zTXt chunks after its header, each of `textBytes` of text deflated to
// a few KB.
std::string WithTexts(const std::string& png, int chunks, std::size_t textBytes);
// A JPEG of 64 x 64 that holds `count` comments of 65,533 bytes each.
std::string CommentBombJpeg(int count);
// A progressive JPEG of `side` x `side` in one colour whose last scan comes again `repeats`
// times: each repeat is some 40 bytes of the file and a pass over every block of the frame.
std::string ScanBombJpeg(int side, int repeats);

// The CRC-32 of a PNG chunk's type and data.
std::uint32_t Crc32(std::string_view bytes);

} // namespace TestSupport
