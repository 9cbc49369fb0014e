#include "pdf/pdf.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "base64.h"
#include "json_text.h"
#include "text.h"
#include "utf8.h"

namespace mcp::library_files {

namespace {

constexpr const char* kEncryptedTail =
    " is encrypted with a password, so it cannot be read here. The human can open it from the Library.";
constexpr const char* kScanFollows = "[A scanned page. Its image follows.]";
constexpr const char* kScanCapped = "[A scanned page. Its image is past this call's cap.]";
constexpr const char* kScanLeftOut =
    "[A scanned page. Its image is too large for one answer, so it is left out. The human can open the PDF from the "
    "Library.]";
constexpr const char* kNothingOnPage = "[No text on this page, and no image that can be shown.]";

// Collects a decoded stream and gives up past a bound: qpdf's own buffer has none, and a few
// bytes of deflated zeros can stand for gigabytes.
class Bounded : public Pipeline {
 public:
  struct Full {};
  Bounded(std::string& out, std::size_t bound) : Pipeline("bounded", nullptr), out_(out), bound_(bound) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > bound_ - out_.size()) throw Full{};
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  std::size_t bound_;
};

// A message as the sentence it ends: without a final period, which the sentence adds.
std::string clause(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

std::string message_of(const std::exception& e) {
  if (auto qe = dynamic_cast<const QPDFExc*>(&e)) return clause(qe->getMessageDetail());
  return clause(e.what());
}

// A whole decimal number with an optional leading "+", fitting 32 bits; none for anything else.
std::optional<std::uint32_t> page_number(std::string_view part) {
  part = text::trim(part);
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

Result<Range> selected(const std::optional<std::string>& pages, std::uint32_t count) {
  if (!pages) return Range{1, std::min(count, MAX_PAGES)};
  const std::string& spec = *pages;
  std::optional<std::uint32_t> first, last;
  if (auto dash = spec.find('-'); dash != std::string::npos) {
    first = page_number(std::string_view(spec).substr(0, dash));
    last = page_number(std::string_view(spec).substr(dash + 1));
  } else {
    first = last = page_number(spec);
  }
  if (!first || !last || *first == 0 || *first > *last)
    return Err("pages takes one page or a range, such as \"3\" or \"1-5\". \"" + spec + "\" is neither.");
  if (*last > count)
    return Err("This PDF has " + std::to_string(count) + " pages, so \"" + spec + "\" is past its end.");
  std::uint64_t asked = std::uint64_t(*last) - *first + 1;
  if (asked > MAX_PAGES)
    return Err("One call reads at most 20 pages, and \"" + spec + "\" is " + std::to_string(asked) + ". Ask for " +
               std::to_string(*first) + "-" + std::to_string(std::uint64_t(*first) + MAX_PAGES - 1) + " first.");
  return Range{*first, *last};
}

// Characters that are not white space.
std::size_t solid_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text::collapse(text))
    if (c != ' ' && (static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

std::string_view without_trailing_space(std::string_view text) {
  std::string_view kept = text::trim(text);
  if (kept.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - text.data()));
}

// The first `n` characters of well-formed UTF-8.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
  }
  return text.substr(0, i);
}

// Poppler's text of one page, cut at the bound on a character boundary.
Result<std::string> page_text(poppler::document* doc, std::uint32_t page) {
  // A document poppler could not open (a damaged /Encrypt makes it "locked") has no catalog to
  // ask for pages, and its page count is checked before a page is made.
  if (!doc || doc->is_locked()) return Err("the text layer could not be opened");
  if (page > static_cast<std::uint32_t>(std::max(doc->pages(), 0)))
    return Err("there is no such page in its text layer");
  std::unique_ptr<poppler::page> p(doc->create_page(static_cast<int>(page - 1)));
  if (!p) return Err("there is no such page in its text layer");
  poppler::byte_array bytes = p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  std::string text(bytes.begin(), bytes.end());
  if (text.size() > DECODE_BOUND) {
    std::size_t cut = DECODE_BOUND;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
  }
  return utf8::valid(text) ? text : utf8::lossy(text);
}

void quiet(const std::string&, void*) {}

std::optional<std::uint32_t> dimension(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = dict.getKey(key);
  if (!v.isInteger()) return std::nullopt;
  long long n = v.getIntValue();
  if (n < 0 || n > static_cast<long long>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

/// An image as the answer carries it: its file bytes and type, the pixels the PDF gives it and
/// the pixels shown (fewer when it was scaled down to fit).
struct Image {
  std::string bytes;
  const char* type;
  std::uint32_t width = 0, height = 0;
  std::uint32_t shown_width = 0, shown_height = 0;
};

/// What a stream gives: an image that fits, or one that would not fit even scaled down.
struct Converted {
  std::optional<Image> image;
  bool left_out = false;
};

// The pixels averaged over `f` x `f` blocks; blocks at the right and bottom edges may be smaller.
std::string shrunk(std::uint32_t w, std::uint32_t h, int channels, std::string_view pixels, std::uint32_t f,
                   std::uint32_t& out_w, std::uint32_t& out_h) {
  out_w = static_cast<std::uint32_t>((std::uint64_t(w) + f - 1) / f);
  out_h = static_cast<std::uint32_t>((std::uint64_t(h) + f - 1) / f);
  std::size_t c = static_cast<std::size_t>(channels);
  std::string out(std::size_t(out_w) * out_h * c, '\0');
  std::vector<std::uint64_t> sums(std::size_t(out_w) * c);
  const auto* in = reinterpret_cast<const unsigned char*>(pixels.data());
  for (std::uint32_t by = 0; by < out_h; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    std::uint32_t y0 = by * f, y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(h, std::uint64_t(y0) + f));
    for (std::uint32_t y = y0; y < y1; ++y) {
      const unsigned char* row = in + std::size_t(y) * w * c;
      for (std::uint32_t x = 0; x < w; ++x)
        for (std::size_t k = 0; k < c; ++k) sums[std::size_t(x / f) * c + k] += row[std::size_t(x) * c + k];
    }
    for (std::uint32_t bx = 0; bx < out_w; ++bx) {
      std::uint64_t x0 = std::uint64_t(bx) * f, x1 = std::min<std::uint64_t>(w, x0 + f);
      std::uint64_t count = (x1 - x0) * (y1 - y0);
      for (std::size_t k = 0; k < c; ++k)
        out[(std::size_t(by) * out_w + bx) * c + k] = static_cast<char>(sums[std::size_t(bx) * c + k] / count);
    }
  }
  return out;
}

// A PNG of the pixels, scaled down by whole factors until its file fits `allowance`.
std::optional<Image> fitted(std::uint32_t w, std::uint32_t h, int channels, std::string_view pixels,
                            std::size_t allowance) {
  Image image{png(w, h, channels, pixels), "image/png", w, h, w, h};
  for (std::uint32_t f = 1; image.bytes.size() > allowance;) {
    // Shrink by the ratio the last try overshot, a little more, and at least one step.
    double over = std::sqrt(double(image.bytes.size()) / double(allowance)) * 1.05;
    std::uint32_t next = std::max<std::uint32_t>(f + 1, static_cast<std::uint32_t>(std::ceil(f * over)));
    if (next >= w && next >= h) return std::nullopt;
    f = next;
    std::string small = shrunk(w, h, channels, pixels, f, image.shown_width, image.shown_height);
    image.bytes = png(image.shown_width, image.shown_height, channels, small);
  }
  return image;
}

// The stream's pixels, 8 bits a channel, `channels` a pixel; none when it does not decode to
// exactly that many bytes.
std::optional<std::string> pixels_of(QPDFObjectHandle stream, std::uint64_t size, qpdf_stream_decode_level_e level) {
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(size));
  try {
    // Anything past the expected length is a mismatch already, so decoding stops there.
    Bounded sink(pixels, static_cast<std::size_t>(size) + 1);
    bool attempted = false;
    if (!stream.pipeStreamData(&sink, &attempted, 0, level, true, false)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (pixels.size() != size) return std::nullopt;
  return pixels;
}

Converted converted(QPDFObjectHandle stream, std::uint32_t width, std::uint32_t height, std::size_t allowance) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  bool named = filter.isName();
  bool jpeg = named && filter.getName() == "/DCTDecode";
  if (jpeg) {
    auto raw = stream.getRawStreamData();
    if (raw->getSize() <= allowance)
      return {Image{std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), "image/jpeg", width,
                    height, width, height}};
  }
  // Several filters, or one other than Flate, are not converted; a filter that cannot be read is
  // tried. A JPEG too large to carry is decoded to be scaled down.
  auto left_out = [&] { return Converted{std::nullopt, jpeg}; };
  if (!jpeg && (filter.isArray() || (named && filter.getName() != "/FlateDecode"))) return {};
  if (width < 1 || height < 1) return left_out();
  QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
  if (!bits.isInteger() || bits.getIntValue() != 8) return left_out();
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  if (!space.isName()) return left_out();
  int channels = space.getName() == "/DeviceRGB" ? 3 : space.getName() == "/DeviceGray" ? 1 : 0;
  if (channels == 0) return left_out();
  // Known before decoding: a stream that could only fill or overflow the bound is never inflated.
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(std::uint64_t(width), std::uint64_t(height), &size) ||
      __builtin_mul_overflow(size, std::uint64_t(channels), &size) || size > DECODE_BOUND)
    return left_out();
  auto pixels = pixels_of(stream, size, jpeg ? qpdf_dl_all : qpdf_dl_generalized);
  if (!pixels) return left_out();
  auto image = fitted(width, height, channels, *pixels, allowance);
  bool too_large = !image;
  return {std::move(image), too_large};
}

// Whether a node of the page tree lies deeper than TREE_DEPTH, found without recursion; a node
// reached twice (a cycle, or a shared kid) is looked at once.
bool too_deep(QPDF& pdf) {
  std::vector<std::pair<QPDFObjectHandle, int>> todo{{pdf.getRoot().getKey("/Pages"), 1}};
  std::set<QPDFObjGen> seen;
  while (!todo.empty()) {
    auto [node, depth] = std::move(todo.back());
    todo.pop_back();
    if (!node.isDictionary()) continue;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    if (depth > TREE_DEPTH) return true;
    for (int i = 0, n = kids.getArrayNItems(); i < n; ++i) todo.emplace_back(kids.getArrayItem(i), depth + 1);
  }
  return false;
}

}  // namespace

namespace page_images {

/// The dictionary an object leads to through references, or none.
std::optional<QPDFObjectHandle> resolve(QPDFObjectHandle object) {
  if (object.isDictionary()) return object;
  return std::nullopt;
}

/// Streams already converted in this call, by object: one image shown on many pages is decoded once.
using Seen = std::map<QPDFObjGen, Converted>;

/// The largest image on the page that converts and fits `allowance` bytes (scaled down when it
/// must be); else whether one converts but would not fit even scaled.
Converted of(QPDFObjectHandle page, std::size_t allowance, Seen& seen) {
  std::optional<QPDFObjectHandle> at = resolve(page), resources;
  for (int climbed = 0; at && climbed < RESOURCE_DEPTH; ++climbed) {
    if (at->hasKey("/Resources")) {
      resources = resolve(at->getKey("/Resources"));
      break;
    }
    if (!at->hasKey("/Parent")) break;
    at = resolve(at->getKey("/Parent"));
  }
  if (!resources) return {};
  auto xobjects = resolve(resources->getKey("/XObject"));
  if (!xobjects) return {};
  struct Candidate {
    QPDFObjectHandle stream;
    std::uint32_t width, height;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, value] : xobjects->getDictAsMap()) {
    QPDFObjectHandle v = value;
    if (!v.isStream()) continue;
    QPDFObjectHandle dict = v.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image") continue;
    auto w = dimension(dict, "/Width"), h = dimension(dict, "/Height");
    if (w && h) candidates.push_back({v, *w, *h});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::uint64_t(a.width) * a.height > std::uint64_t(b.width) * b.height;
  });
  bool left_out = false;
  for (auto& c : candidates) {
    Converted got;
    auto known = seen.find(c.stream.getObjGen());
    if (known != seen.end()) {
      got = known->second;
    } else {
      try {
        got = converted(c.stream, c.width, c.height, allowance);
      } catch (...) {
        // A broken stream is passed over like one that does not convert.
      }
      seen[c.stream.getObjGen()] = got;
    }
    if (got.image) return got;
    left_out = left_out || got.left_out;
  }
  return {std::nullopt, left_out};
}

}  // namespace page_images

std::string png(std::uint32_t width, std::uint32_t height, int channels, std::string_view pixels) {
  // Rows go to the compressor one at a time, each after its filter byte; nothing the size of the
  // image is copied or zeroed first (fresh pages cost more than the copying itself).
  std::size_t row = std::size_t(width) * static_cast<std::size_t>(channels);
  z_stream z{};
  deflateInit(&z, 1);
  uLong bound = deflateBound(&z, static_cast<uLong>((row + 1) * height));
  std::unique_ptr<Bytef[]> packed(new Bytef[bound]);
  z.next_out = packed.get();
  z.avail_out = static_cast<uInt>(bound);
  Bytef filter = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = &filter;
    z.avail_in = 1;
    deflate(&z, Z_NO_FLUSH);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pixels.data() + std::size_t(y) * row));
    z.avail_in = static_cast<uInt>(row);
    deflate(&z, Z_NO_FLUSH);
  }
  deflate(&z, Z_FINISH);
  std::string_view data(reinterpret_cast<const char*>(packed.get()), z.total_out);

  std::string out;
  out.reserve(8 + 25 + 12 + data.size() + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  auto chunk = [&](const char* type, std::string_view body) {
    be32(static_cast<std::uint32_t>(body.size()));
    std::size_t start = out.size();
    out.append(type, 4);
    out.append(body);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    be32(static_cast<std::uint32_t>(crc));
  };
  std::string header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xff);
  header += static_cast<char>(8);
  header += static_cast<char>(channels == 3 ? 2 : 0);
  header.append(3, '\0');
  chunk("IHDR", header);
  chunk("IDAT", data);
  chunk("IEND", {});
  deflateEnd(&z);
  return out;
}

Result<Json> pdf_content(std::string_view name, std::string_view bytes, const std::optional<std::string>& pages) {
  std::string who(name);
  std::string unreadable = who + " could not be read as a PDF: ";
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> all;
  try {
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(who.c_str(), bytes.data(), bytes.size());
    if (pdf.isEncrypted()) return Err(who + kEncryptedTail);
    if (too_deep(pdf))
      return Err(unreadable + "its page tree is more than " + std::to_string(TREE_DEPTH) + " levels deep.");
    all = QPDFPageDocumentHelper(pdf).getAllPages();
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return Err(who + kEncryptedTail);
    return Err(unreadable + message_of(e) + ".");
  } catch (const std::exception& e) {
    return Err(unreadable + message_of(e) + ".");
  } catch (...) {
    return Err(unreadable + "the reader failed.");
  }
  if (all.empty()) return Err(unreadable + "it has no pages.");
  std::uint32_t count = all.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(all.size());
  auto range = selected(pages, count);
  if (!range) return Err(range.error());

  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc;
  if (bytes.size() <= static_cast<std::size_t>(INT_MAX))
    doc.reset(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));

  Json items = Json::array();
  std::string current =
      json_text::pretty(Json{{"name", who},
                             {"size", bytes.size()},
                             {"kind", "pdf"},
                             {"pages", count},
                             {"read", std::to_string(range->first) + "-" + std::to_string(range->last)}});
  std::size_t images = 0, used = 0;
  page_images::Seen seen;
  std::vector<std::uint32_t> skipped;
  std::optional<std::uint32_t> stopped;
  for (std::uint32_t p = range->first; p <= range->last; ++p) {
    current += "\n\n--- page " + std::to_string(p) + " / " + std::to_string(count) + " ---\n";
    auto got = page_text(doc.get(), p);
    std::string text = got ? std::move(*got) : "[The text on this page could not be read: " + got.error() + ".]";
    if (solid_chars(text) <= SCAN_CHARS) {
      std::optional<Image> image;
      bool left_out = false;
      // Past the cap an image is only announced, so it is not converted.
      try {
        auto found = page_images::of(all[p - 1].getObjectHandle(), IMAGE_BYTES, seen);
        image = std::move(found.image);
        left_out = found.left_out;
      } catch (...) {
        // A page whose objects cannot be followed has no image.
      }
      if (left_out && !image) {
        current += kScanLeftOut;
        continue;
      }
      if (image) {
        if (images == MAX_IMAGES) {
          skipped.push_back(p);
          current += kScanCapped;
        } else {
          if (image->shown_width == image->width && image->shown_height == image->height)
            current += kScanFollows;
          else
            current += "[A scanned page. Its image follows, scaled down from " + std::to_string(image->width) + "x" +
                       std::to_string(image->height) + " to " + std::to_string(image->shown_width) + "x" +
                       std::to_string(image->shown_height) + " pixels to fit this answer.]";
          items.push_back({{"type", "text"}, {"text", std::move(current)}});
          // Built in place: an initializer list would copy the Base64 text.
          Json item = Json::object();
          item["type"] = "image";
          item["data"] = base64::encode(image->bytes);
          item["mimeType"] = image->type;
          image.reset();
          items.push_back(std::move(item));
          current.clear();
          ++images;
        }
        continue;
      }
      if (text::trim(text).empty()) {
        current += kNothingOnPage;
        continue;
      }
    }
    std::size_t remaining = used < MAX_CHARS ? MAX_CHARS - used : 0;
    std::size_t n = text::chars(text);
    if (n > remaining) {
      current += first_chars(text, remaining);
      stopped = p;
      break;
    }
    current += without_trailing_space(text);
    used += n;
  }
  current += "\n\n";
  if (stopped) {
    std::string p = std::to_string(*stopped);
    current += "Stopped partway through page " + p +
               ": one call returns about 100000 characters. Ask again with pages starting at " + p + " for the rest.\n";
  } else if (!pages && count > range->last) {
    std::uint32_t next = range->last + 1, end = std::min<std::uint64_t>(std::uint64_t(range->last) + MAX_PAGES, count);
    current += "This PDF has " + std::to_string(count) + " pages, and this is pages " + std::to_string(range->first) +
               "-" + std::to_string(range->last) + ". Ask again with pages, such as \"" + std::to_string(next) + "-" +
               std::to_string(end) + "\", for the rest. One call reads at most 20.\n";
  }
  if (!skipped.empty()) {
    std::string list;
    for (auto p : skipped) list += (list.empty() ? "" : ", ") + std::to_string(p);
    current += "Pages " + list +
               " are scans too. One call returns at most 5 images. Ask for those pages with pages to see them.\n";
  }
  if (!text::trim(current).empty())
    items.push_back({{"type", "text"}, {"text", std::string(without_trailing_space(current))}});
  return Json{{"__content", std::move(items)}};
}

}  // namespace mcp::library_files

extern "C" void morvex_read_pdf(mcp::library_files::PdfCall* call) {
  try {
    *call->out = mcp::library_files::pdf_content(call->name, call->bytes, *call->pages);
  } catch (const std::bad_alloc&) {
    *call->out = Err(mcp::library_files::unread(call->name, mcp::library_files::TOO_LARGE));
  } catch (const std::exception& e) {
    *call->out =
        Err(std::string(call->name) + " could not be read as a PDF: " + mcp::library_files::clause(e.what()) + ".");
  } catch (...) {
    *call->out = Err(std::string(call->name) + " could not be read as a PDF: the reader failed.");
  }
}
