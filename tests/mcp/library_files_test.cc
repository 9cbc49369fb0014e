/*
 * Checks how a project's library files are listed, matched by name and turned into answers, from
 * plain text and images to the pages of a PDF. PNG output is verified by a small decoder written
 * here, which serves both the direct test of the writer and the images taken from PDFs. PDF tests
 * run a separate generator program that writes into a temporary folder, then hand the bytes
 * straight to the reader without a project. That program must be built before these tests run, and
 * files it leaves beside a PDF can be read only after the PDF has been made.
 */
#include "mcp/library/library_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>

#include "base64.h"
#include "mcp/project_fixture.h"
#include "pdf/pdf.h"

namespace {

using fixture::Project;
using mcp::Json;
namespace lf = mcp::library_files;

// The pixel morvex-make-pdf puts at (x, y), channel c, of page p.
unsigned char pixel(int page, unsigned x, unsigned y, int c) {
  // The different weights make swapped axes, channels or pages show up: on page 0, channel 0, (1,
  // 0) gives 7 and (0, 1) gives 13. The sum is cut to one byte, so page 2 at (30, 10), channel 1,
  // gives 431, stored as 175.
  return static_cast<unsigned char>(
      (x * 7 + y * 13 + static_cast<unsigned>(c) * 29 + static_cast<unsigned>(page) * 31) & 0xff);
}

// Reads four bytes with the highest first, so 00 00 01 01 gives 257. Each goes through unsigned
// char because a plain char may be signed, and a byte from 0x80 up would then spread ones over the
// higher bits. The caller must make sure that four bytes remain at this position.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// A PNG as this writer makes it: its size, channels and the pixels after unfiltering; every
// chunk's CRC checked on the way.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::string pixels;
  // Types in the order they appear, repeats included, so a test can tell one IDAT from several.
  std::vector<std::string> chunks;
};
// Uses EXPECT throughout because ASSERT works only in functions returning void. A mismatch is
// recorded and decoding goes on, so one bad image can report several failures.
Decoded decode_png(std::string_view png) {
  Decoded d;
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  // A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC, which makes 12
  // bytes around the data. The loop ends when fewer than that remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t len = be32(png, at);
    std::string type(png.substr(at + 4, 4));
    std::string_view data = png.substr(at + 8, len);
    // The CRC covers the type and the data but not the length, hence the start at the type and the
    // four extra bytes.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    EXPECT_EQ(be32(png, at + 8 + len), crc) << type;
    d.chunks.push_back(type);
    if (type == "IHDR") {
      d.width = be32(data, 0);
      d.height = be32(data, 4);
      // Byte 9 of IHDR is the colour type: 2 means RGB with three channels. Anything else is taken
      // as grey, and the next check fails unless it really is 0.
      d.channels = data[9] == 2 ? 3 : 1;
      // Expects eight bits a channel, the colour type, then zero for compression, filter method
      // and interlacing. The explicit length 5 is needed because the literals contain NUL bytes.
      EXPECT_EQ(data.substr(8), std::string_view(data[9] == 2 ? "\x08\x02\x00\x00\x00" : "\x08\x00\x00\x00\x00", 5));
    }
    if (type == "IDAT") idat.append(data);
    at += 12 + len;
  }
  std::size_t row = std::size_t(d.width) * static_cast<std::size_t>(d.channels);
  // Each row carries one filter byte ahead of its pixels: a 3 by 2 RGB image has rows of 9 bytes
  // and unpacks to (9 + 1) * 2 = 20.
  uLongf raw_size = (row + 1) * d.height;
  std::string raw(raw_size, '\0');
  // raw_size goes in as the room available, so data that unpacks to more than the header promises
  // gives an error instead of Z_OK.
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(idat.data()),
                       static_cast<uLong>(idat.size())),
            Z_OK);
  for (std::uint32_t y = 0; y < d.height; ++y) {
    // Filter type 0 means the row is stored as it is, which is why the bytes after it can be
    // compared with the source pixels directly.
    EXPECT_EQ(raw[y * (row + 1)], '\0') << "filter type of row " << y;
    d.pixels.append(raw.substr(y * (row + 1) + 1, row));
  }
  return d;
}

TEST(Png, WritesOneIdatOfUnfilteredRows) {
  struct Case {
    std::uint32_t w, h;
    int channels;
  } cases[] = {{1, 1, 1}, {3, 2, 3}, {40, 30, 1}, {257, 3, 3}};
  // The sizes run from a single grey pixel to a width of 257, which needs two bytes in the header
  // and so would expose a wrong byte order.
  for (const auto& c : cases) {
    std::string pixels;
    // Since 37 is odd, the low byte of i * 37 goes through all 256 values before repeating, so
    // longer images contain NUL and high bytes too.
    for (std::uint32_t i = 0; i < c.w * c.h * static_cast<std::uint32_t>(c.channels); ++i)
      pixels += static_cast<char>(i * 37);
    Decoded d = decode_png(lf::png(c.w, c.h, c.channels, pixels));
    EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.pixels, pixels);
  }
}

TEST(LibraryFiles, ListsWhatTheHumanAdded) {
  Project p;
  auto none = lf::list_files(p.ctx, Json::object());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"count":0,"files":[]})");
  // known answers nothing for a name it accepts and a sentence for one it does not, so a value
  // here means a refusal.
  EXPECT_EQ(*lf::known(p.ctx, "x.txt"), "This project has no file called x.txt. It has none.");
  testkit::write_file(p.ctx.project / "files/b.csv", "a,b\n");
  testkit::write_file(p.ctx.project / "files/A.png", "png");
  testkit::write_file(p.ctx.project / "files/.hidden", "h");
  std::filesystem::create_directories(p.ctx.project / "files/folder");
  auto listed = lf::list_files(p.ctx, Json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(
      listed->dump(),
      R"({"count":2,"files":[{"name":"A.png","title":"A.png","size":3},{"name":"b.csv","title":"b.csv","size":4}]})");
  // The first two exist on disk but are not listed, and the last points at a real file through its
  // folder. The name comes back exactly as asked, even a single space, followed by what the
  // project does have.
  for (const char* name : {".hidden", "folder", "../project.json", " ", "files/b.csv"})
    EXPECT_EQ(*lf::known(p.ctx, name),
              std::string("This project has no file called ") + name + ". It has: A.png, b.csv.");
}

// The rule the app adds files by, one table for both sides. Every name that can be made is made, so only the rule
// tells the two lists apart.
TEST(LibraryFiles, NameRuleFixture) {
  Project p;
  Json table =
      Json::parse(testkit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/library_paths.json"));
  std::filesystem::create_directories(p.ctx.project / "files");
  // Creates an empty file if the system allows it. A failed open is ignored, because some names in
  // the table may be impossible to create; an empty name is skipped, as it would stand for the
  // folder itself.
  auto make = [&](const std::string& name) {
    if (name.empty()) return;
    int fd = ::open((p.ctx.project / "files" / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  };
  for (const std::string& name : table["fileNames"]["valid"]) {
    make(name);
    EXPECT_EQ(lf::known(p.ctx, name), std::nullopt) << name;
  }
  // These are created as well, so a refusal comes from the rule and not from the file being
  // absent, wherever the name can exist at all.
  for (const std::string& name : table["fileNames"]["invalid"]) {
    make(name);
    EXPECT_NE(lf::known(p.ctx, name), std::nullopt) << name;
  }
}

TEST(LibraryFiles, GetFileByKind) {
  Project p;
  // The two-byte character fills offsets 65535 and 65536, so checking UTF-8 in blocks of 65536
  // bytes must carry the unfinished half into the next block.
  std::string long_text(70000, 'a');
  long_text.replace(65535, 2, "\xc3\xa9");  // a character across the first block's end
  // A single NUL far into the file still makes it binary, so looking at the beginning alone is not
  // enough.
  std::string late_nul(200000, 'a');
  late_nul[150000] = '\0';
  // For images kind holds the MIME type, otherwise the kind itself. Image kinds follow the
  // extension in either case, which is why one-byte files count as images; the rest are judged by
  // their bytes, so "%PDF-1.4" in a .txt file is text.
  struct Case {
    const char* name;
    std::string bytes;
    std::string kind;
  } cases[] = {
      {"notes.txt", "a\nb\n", "text"},
      {"empty.txt", "", "text"},
      {"report.pdf.txt", "%PDF-1.4", "text"},
      {"long.txt", long_text, "text"},
      {"nul.txt", std::string("a\0b", 3), "binary"},
      {"late-nul.log", late_nul, "binary"},
      {"latin.txt", "caf\xe9", "binary"},
      {"cut.txt", "caf\xc3", "binary"},
      {"a.JPG", "\xff\xd8\xff", "image/jpeg"},
      {"b.jpeg", "j", "image/jpeg"},
      {"c.Png", "p", "image/png"},
      {"d.gif", "g", "image/gif"},
      {"e.webp", "w", "image/webp"},
      {"f.bmp", "BM\x01\x02\xff", "binary"},
  };
  for (const auto& c : cases) testkit::write_file(p.ctx.project / "files" / c.name, c.bytes);
  for (const auto& c : cases) {
    auto got = lf::get_file(p.ctx, Json{{"name", c.name}});
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    // An image answers with two content items, its description and its Base64 data, where the
    // other kinds answer with one plain object.
    if (c.kind.starts_with("image/")) {
      const Json& items = (*got)["__content"];
      ASSERT_EQ(items.size(), 2u) << c.name;
      EXPECT_EQ(items[0]["text"],
                mcp::pretty(Json{{"name", c.name}, {"size", c.bytes.size()}, {"kind", "image"}, {"mimeType", c.kind}}));
      EXPECT_EQ(items[1].dump(),
                Json({{"type", "image"}, {"data", base64::encode(c.bytes)}, {"mimeType", c.kind}}).dump());
      continue;
    }
    Json want = {{"name", c.name}, {"size", c.bytes.size()}, {"kind", c.kind}};
    if (c.kind == "text") want["text"] = c.bytes;
    if (c.kind == "binary")
      want["note"] = "Not text and not an image you can be shown. The human can open it from the Library.";
    EXPECT_EQ(got->dump(), want.dump()) << c.name;
  }
  // One file of each kind: text, image and binary. Asking for pages is refused even though the
  // same files are read without trouble above.
  for (const char* name : {"notes.txt", "a.JPG", "f.bmp"}) {
    auto paged = lf::get_file(p.ctx, Json{{"name", name}, {"pages", "1"}});
    ASSERT_FALSE(paged) << name;
    EXPECT_EQ(paged.error(), std::string("pages is for a PDF, and ") + name + " is not one. Leave it out.");
  }
  // The backslash is kept as part of the name. Only the start of the list is compared, so adding
  // cases does not disturb this check.
  auto missing = lf::get_file(p.ctx, Json{{"name", "a\\b.txt"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("This project has no file called a\\b.txt. It has: a.JPG, ", 0), 0u);
}

// One answer carries at most ANSWER_BYTES, counted as it goes out: text escaped twice (in the
// pretty result, and that as the response's string), images in Base64.
TEST(LibraryFiles, AnswersAreBoundedByBytes) {
  Project p;
  const std::size_t budget = lf::ANSWER_BYTES;
  std::string plain(budget + 100, 'a');
  // A quote becomes \" in the pretty result, and escaping that again gives \\\", four bytes. About
  // a quarter of this file therefore fits.
  std::string quoted(budget, '"');  // four bytes each on the way out
  // Base64 turns three bytes into four, so an image as long as the budget cannot fit, while half
  // the budget grows to about two thirds of it and does.
  std::string big_image(budget, 'x');
  std::string fits_image(budget / 2, 'y');
  // The pairs hold pointers, so building the list does not copy these very large strings.
  for (auto [name, bytes] :
       {std::pair{"plain.txt", &plain}, {"quoted.txt", &quoted}, {"big.png", &big_image}, {"fits.png", &fits_image}})
    testkit::write_file(p.ctx.project / "files" / name, *bytes);
  for (const char* name : {"plain.txt", "quoted.txt"}) {
    auto got = lf::get_file(p.ctx, Json{{"name", name}});
    ASSERT_TRUE(got) << got.error();
    std::size_t size = std::string(name) == "plain.txt" ? plain.size() : quoted.size();
    // Measured from the text actually returned, so the number in the note is checked against what
    // was kept.
    std::size_t kept = (*got)["text"].get<std::string>().size();
    EXPECT_LT(kept, size) << name;
    EXPECT_EQ((*got)["size"], size);
    EXPECT_EQ((*got)["note"], "Only the first " + std::to_string(kept) + " of its " + std::to_string(size) +
                                  " bytes are here: one answer carries at most 16 MiB. The human can open the whole "
                                  "file from the Library.");
    // As the server sends it: the result pretty-printed into a text item of the response line.
    std::string line = mcp::compact(Json{{"result", {{"content", {{{"type", "text"}, {"text", mcp::pretty(*got)}}}}}}});
    EXPECT_LE(line.size(), budget) << name;
    // The lower bound catches a cut that is far too cautious: returning a few bytes would satisfy
    // the upper one.
    EXPECT_GT(line.size(), budget - 200000) << name << ": most of the budget is used";
  }
  auto big = lf::get_file(p.ctx, Json{{"name", "big.png"}});
  ASSERT_TRUE(big) << big.error();
  // An oversized image does not fail the call: its description stays and a sentence takes the
  // place of the data.
  EXPECT_EQ((*big)["__content"].dump(),
            Json::array(
                {{{"type", "text"},
                  {"text", mcp::pretty(Json{
                               {"name", "big.png"}, {"size", budget}, {"kind", "image"}, {"mimeType", "image/png"}})}},
                 {{"type", "text"},
                  {"text",
                   "This image is too large to carry in one answer, so it is left out. The human can open it from the "
                   "Library."}}})
                .dump());
  auto fits = lf::get_file(p.ctx, Json{{"name", "fits.png"}});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ((*fits)["__content"][1]["data"].get<std::string>().size(), base64::encode(fits_image).size());
}

// PDFs made by morvex-make-pdf, read by the PDF code linked into this test.
struct Pdfs {
  testkit::TempDir dir{"morvex-pdf"};
  // Runs the generator through the shell and returns the bytes of the PDF. The path is quoted but
  // args is not, so "text 57" arrives as two arguments. A failed run is recorded and the function
  // still tries to read the file.
  std::string make(const std::string& name, const std::string& args) const {
    std::string out = (dir.path() / name).string();
    std::string cmd = (testkit::build_dir() / "tests/morvex-make-pdf").string() + " '" + out + "' " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return testkit::read_file(out);
  }
  // Reads a file make has left in the folder, either the PDF itself or one beside it such as
  // scans.pdf.p1.jpg.
  std::string side(const std::string& name) const { return testkit::read_file(dir.path() / name); }
};

// The name serves for the wording of the answer and need not match a file. Leaving pages out
// differs from passing an empty string, which is refused.
Result<Json> read(const std::string& name, const std::string& bytes, std::optional<std::string> pages = std::nullopt) {
  return lf::pdf_content(name, bytes, pages);
}

// Joins the text items and skips the images, so a check need not know which item holds a sentence.
std::string all_text(const Json& result) {
  std::string out;
  for (const auto& item : result["__content"])
    if (item["type"] == "text") out += item["text"].get<std::string>() + "\n";
  return out;
}

TEST(Pdf, PagesAndTheirLimits) {
  Pdfs pdfs;
  std::string long_pdf = pdfs.make("long.pdf", "text 57");
  auto first = read("long.pdf", long_pdf);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)["__content"].size(), 1u);
  std::string text = (*first)["__content"][0]["text"];
  std::string header = mcp::pretty(
      Json{{"name", "long.pdf"}, {"size", long_pdf.size()}, {"kind", "pdf"}, {"pages", 57}, {"read", "1-20"}});
  EXPECT_EQ(text.rfind(header + "\n\n--- page 1 / 57 ---\nPage 1 lorem", 0), 0u);
  EXPECT_NE(text.find("\n\n--- page 20 / 57 ---\nPage 20 "), std::string::npos);
  EXPECT_EQ(text.find("--- page 21"), std::string::npos);
  std::string ending =
      "This PDF has 57 pages, and this is pages 1-20. Ask again with pages, such as \"21-40\", for the rest. One call "
      "reads "
      "at most 20.";
  // Compares the very end of the text, so the note must come last, after page 20.
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);

  // Spaces and a leading plus are accepted, and a single page is reported as a range, 57 as 57-57.
  // The limit of 20 counts both ends, so 1-21 is 21 pages. 4294967296 is 2 to the power 32, which
  // would wrap to 0 in 32 bits.
  struct Case {
    const char* pages;
    const char* read;  // or the refusal
    bool ok;
  } cases[] = {
      {" 2 - 4 ", "2-4", true},
      {"+3", "3-3", true},
      {"41-57", "41-57", true},
      {"57", "57-57", true},
      {"1-21", "One call reads at most 20 pages, and \"1-21\" is 21. Ask for 1-20 first.", false},
      {"56-58", "This PDF has 57 pages, so \"56-58\" is past its end.", false},
      {"4294967296", "pages takes one page or a range, such as \"3\" or \"1-5\". \"4294967296\" is neither.", false},
  };
  for (const auto& c : cases) {
    auto got = read("long.pdf", long_pdf, c.pages);
    if (!c.ok) {
      ASSERT_FALSE(got) << c.pages;
      EXPECT_EQ(got.error(), c.read) << c.pages;
      continue;
    }
    ASSERT_TRUE(got) << c.pages << ": " << got.error();
    std::string t = all_text(*got);
    EXPECT_NE(t.find("\"read\": \"" + std::string(c.read) + "\""), std::string::npos) << c.pages;
    EXPECT_EQ(t.find("Ask again"), std::string::npos) << "a range asked for gets no continuation note: " << c.pages;
  }
  // Page zero, a reversed range, signs, unfinished ranges and fractions share one refusal that
  // repeats the input.
  for (const char* bad : {"0", "4-2", "a", "-3", "", "1-", "3.5"}) {
    auto got = read("long.pdf", long_pdf, bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(),
              std::string("pages takes one page or a range, such as \"3\" or \"1-5\". \"") + bad + "\" is neither.");
  }

  // 30,000 characters a page: pages 1-3 fit the 100,000, page 4 is cut.
  auto dense = read("dense.pdf", pdfs.make("dense.pdf", "text 6 30000"));
  ASSERT_TRUE(dense) << dense.error();
  std::string d = all_text(*dense);
  // Three pages use 90,000 characters, so page 4 starts but does not finish. The note therefore
  // says to continue at 4, not 5.
  EXPECT_NE(d.find("--- page 4 / 6 ---"), std::string::npos);
  EXPECT_EQ(d.find("--- page 5 / 6 ---"), std::string::npos);
  EXPECT_NE(d.find("Stopped partway through page 4: one call returns about 100000 characters. Ask again with pages "
                   "starting at 4 for the rest."),
            std::string::npos);
}

TEST(Pdf, ScansComeBackAsImages) {
  Pdfs pdfs;
  // Seven pages of 40 by 30 pixels, two more than the five images one call returns. Page 1 is a
  // JPEG, pages 2 to 5 alternate RGB and grey, and pages 6 and 7 fall past the cap.
  auto got = read("scans.pdf", pdfs.make("scans.pdf", "scans dct,rgb,gray,rgb,gray,dct,rgb 40 30"));
  ASSERT_TRUE(got) << got.error();
  const Json& items = (*got)["__content"];
  std::vector<Json> images;
  for (const auto& item : items)
    if (item["type"] == "image") images.push_back(item);
  ASSERT_EQ(images.size(), 5u);
  EXPECT_EQ(images[0]["mimeType"], "image/jpeg");
  // A JPEG that fits is handed on without being encoded again, so it must equal the generator's
  // copy byte for byte.
  EXPECT_EQ(*base64::decode(images[0]["data"].get<std::string>()), pdfs.side("scans.pdf.p1.jpg"))
      << "the stream's own bytes";
  for (int page = 2; page <= 5; ++page) {
    // Page numbers start at 1 and the vector at 0. They line up because each of the first five
    // pages gives exactly one image.
    const Json& image = images[static_cast<std::size_t>(page - 1)];
    EXPECT_EQ(image["mimeType"], "image/png");
    Decoded d = decode_png(*base64::decode(image["data"].get<std::string>()));
    int channels = page % 2 == 1 ? 1 : 3;  // pages 3 and 5 are grey
    EXPECT_EQ(d.channels, channels) << page;
    std::string want;
    // Rows, then columns, then channels is the order in which PNG stores its samples.
    for (unsigned y = 0; y < 30; ++y)
      for (unsigned x = 0; x < 40; ++x)
        for (int c = 0; c < channels; ++c) want += static_cast<char>(pixel(page, x, y, c));
    EXPECT_EQ(d.pixels, want) << "page " << page;
  }
  std::string t = all_text(*got);
  EXPECT_NE(t.find("--- page 1 / 7 ---\n[A scanned page. Its image follows.]"), std::string::npos);
  EXPECT_NE(t.find("--- page 6 / 7 ---\n[A scanned page. Its image is past this call's cap.]"), std::string::npos);
  EXPECT_NE(
      t.find(
          "Pages 6, 7 are scans too. One call returns at most 5 images. Ask for those pages with pages to see them."),
      std::string::npos);
  EXPECT_EQ(items.back()["type"], "text");

  // Reads the PDF made above again without running the generator. The cap counts per call, so page
  // 6 now comes with its image, in the item after its text.
  auto later = read("scans.pdf", pdfs.side("scans.pdf"), "6-7");
  ASSERT_TRUE(later);
  EXPECT_EQ(*base64::decode((*later)["__content"][1]["data"].get<std::string>()), pdfs.side("scans.pdf.p6.jpg"));
}

TEST(Pdf, HostileAndLockedFiles) {
  Pdfs pdfs;
  // Both kinds still produce an answer: one text item saying there is nothing to show, with no
  // image and no error.
  for (const char* kind : {"bomb", "wrap"}) {
    auto got = read("x.pdf", pdfs.make(std::string(kind) + ".pdf", kind));
    ASSERT_TRUE(got) << kind << ": " << got.error();
    EXPECT_EQ((*got)["__content"].size(), 1u) << kind;
    EXPECT_NE(all_text(*got).find("[No text on this page, and no image that can be shown.]"), std::string::npos)
        << kind;
  }
  // Both password kinds get the same refusal, which uses the name passed to read and not that of
  // the generated file.
  for (const char* kind : {"user", "owner"}) {
    auto got = read("x.pdf", pdfs.make(std::string(kind) + ".pdf", kind));
    ASSERT_FALSE(got) << kind;
    EXPECT_EQ(got.error(),
              "x.pdf is encrypted with a password, so it cannot be read here. The human can open it from the Library.");
  }
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"cut.pdf", pdfs.make("cut.pdf", "truncated")}, {"junk.pdf", "not a pdf at all"}, {"empty.pdf", ""}}) {
    auto got = read(name, bytes);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().rfind(name + " could not be read as a PDF: ", 0), 0u) << got.error();
    EXPECT_EQ(got.error().back(), '.');
    // Together with the check above, this requires a single full stop at the end, whether or not
    // the reason put into the sentence brings its own.
    EXPECT_EQ(got.error().find(".."), std::string::npos) << got.error();
  }
  // A page tree nested past the stack's depth is refused before anything walks it.
  auto deep = read("deep.pdf", pdfs.make("deep.pdf", "deep 30000"));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "deep.pdf could not be read as a PDF: its page tree is more than 64 levels deep.");
  // A depth of 60 stays under the limit of 64, so the refusal above comes from the depth and not
  // from nesting as such.
  auto shallow = read("shallow.pdf", pdfs.make("shallow.pdf", "deep 60"));
  ASSERT_TRUE(shallow) << shallow.error();
  // A damaged /Encrypt qpdf reads past: poppler opens no catalog, so the page says it has no text layer.
  auto damaged = read("damaged.pdf", pdfs.make("damaged.pdf", "damaged"));
  // Unreadable text does not fail the call; the page carries a sentence in its place.
  ASSERT_TRUE(damaged) << damaged.error();
  EXPECT_NE(all_text(*damaged).find("[The text on this page could not be read: the text layer could not be opened.]"),
            std::string::npos)
      << all_text(*damaged);
}

// An image larger than one answer carries comes scaled down to fit, and one image shown on many
// pages is decoded once.
TEST(Pdf, ImagesAreScaledToFitTheAnswer) {
  Pdfs pdfs;
  auto got = read("noise.pdf", pdfs.make("noise.pdf", "noise 1500 1000 6"));
  ASSERT_TRUE(got) << got.error();
  const Json& items = (*got)["__content"];
  std::size_t images = 0, bytes = 0;
  for (const auto& item : items) {
    bytes += item.dump().size();
    if (item["type"] != "image") continue;
    ++images;
    Decoded d = decode_png(*base64::decode(item["data"].get<std::string>()));
    // At most half the original width of 1500, so the image really was reduced and not just
    // relabelled.
    EXPECT_LE(d.width, 750u);
    EXPECT_EQ(d.channels, 3);
    // Base64 takes four characters for each three bytes begun. The extra 4 allows for the
    // rounding: a limit of 10 bytes gives 10 / 3 * 4 + 4 = 16, which is exactly what 10 bytes
    // need.
    EXPECT_LE(item["data"].get<std::string>().size(), lf::IMAGE_BYTES / 3 * 4 + 4);
  }
  // Six pages are scans, but the cap of five holds for scaled images too.
  EXPECT_EQ(images, 5u);
  EXPECT_LT(bytes, lf::ANSWER_BYTES);
  EXPECT_NE(all_text(*got).find("[A scanned page. Its image follows, scaled down from 1500x1000 to "),
            std::string::npos);
  EXPECT_NE(all_text(*got).find("Pages 6 are scans too."), std::string::npos);

  // A JPEG too large to carry is decoded and comes as a PNG, scaled down only if that does not fit
  // (this one's pattern packs well enough).
  std::string jpeg_pdf = pdfs.make("photo.pdf", "scans dct 3000 2000");
  // The test depends on this: a smaller JPEG would be passed on as it is, and the decoding below
  // would not be exercised.
  ASSERT_GT(pdfs.side("photo.pdf.p1.jpg").size(), lf::IMAGE_BYTES);
  auto photo = read("photo.pdf", jpeg_pdf);
  ASSERT_TRUE(photo) << photo.error();
  const Json& image = (*photo)["__content"][1];
  EXPECT_EQ(image["mimeType"], "image/png");
  EXPECT_LE(image["data"].get<std::string>().size(), lf::IMAGE_BYTES / 3 * 4 + 4);
  Decoded d = decode_png(*base64::decode(image["data"].get<std::string>()));
  // Unlike the noise above, this picture keeps its full size: its 18,000,000 bytes of pixels
  // compress to within the limit, so the page text mentions no scaling.
  EXPECT_EQ(d.width, 3000u);
  EXPECT_EQ(d.height, 2000u);
  EXPECT_EQ(d.channels, 3);
  EXPECT_NE(all_text(*photo).find("[A scanned page. Its image follows.]"), std::string::npos);
}

}  // namespace
