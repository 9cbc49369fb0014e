// morvex-make-pdf: writes the PDFs the tests and benchmarks read, made with qpdf at test time.
//
//   morvex-make-pdf OUT text PAGES [CHARS]     standard-14 Helvetica text; CHARS characters a page
//   morvex-make-pdf OUT scans KINDS [W H]      one page per kind (dct, rgb, gray) holding one
//                                              image and no text; pixel (x, y, c) of page p is
//                                              pixel(p, x, y, c) below; a dct page's JPEG is also
//                                              written to OUT.p<page>.jpg
//   morvex-make-pdf OUT bomb                   a 100x100 RGB image over 1 GiB of deflated zeros
//   morvex-make-pdf OUT wrap                   a 1684887088x3649452082 RGB image over 32 bytes
//   morvex-make-pdf OUT user|owner             one text page, encrypted with a user password, or
//                                              with an owner password only
//   morvex-make-pdf OUT truncated              a 3-page text PDF cut to its first half
//   morvex-make-pdf OUT damaged                an owner-password PDF with one byte of its /Encrypt
//                                              dictionary broken: qpdf reads past it, poppler not
//   morvex-make-pdf OUT deep LEVELS            one page under LEVELS nested page-tree nodes
//   morvex-make-pdf OUT blanks MIB REFS        one page whose contents name REFS times one stream
//                                              of MIB MiB of deflated spaces
//   morvex-make-pdf OUT noise W H PAGES        one W x H RGB image of noise, deflated, shown on
//                                              each of PAGES pages
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

namespace {

unsigned char pixel(int page, unsigned x, unsigned y, int c) {
  return static_cast<unsigned char>(
      (x * 7 + y * 13 + static_cast<unsigned>(c) * 29 + static_cast<unsigned>(page) * 31) & 0xff);
}

std::string deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// `total` bytes of `fill` deflated a chunk at a time, never held whole.
std::string deflated_zeros(std::size_t total, char fill = '\0') {
  z_stream z{};
  deflateInit(&z, 9);
  std::string zeros(1 << 20, fill), out, buffer(1 << 16, '\0');
  for (std::size_t left = total; left > 0 || z.avail_in > 0;) {
    std::size_t n = left < zeros.size() ? left : zeros.size();
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

std::string jpeg(int page, unsigned w, unsigned h) {
  std::string rgb;
  rgb.reserve(std::size_t(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb += static_cast<char>(pixel(page, x, y, c));
  Pl_Buffer buffer("jpeg");
  Pl_DCT dct("dct", &buffer, w, h, 3, JCS_RGB);
  dct.write(reinterpret_cast<unsigned char const*>(rgb.data()), rgb.size());
  dct.finish();
  auto b = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

struct Maker {
  QPDF pdf;
  QPDFObjectHandle font;

  Maker() {
    pdf.emptyPDF();
    font = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  }

  void page(const std::string& content, QPDFObjectHandle resources) {
    QPDFObjectHandle p = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    p.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    p.replaceKey("/Resources", resources);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(p)), false);
  }

  // Lines of text small enough that thousands of characters fit on the page.
  void text_page(int number, std::size_t chars) {
    std::string body = "Page " + std::to_string(number) + " ";
    const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
    while (body.size() < chars) body += words;
    body.resize(chars);
    std::ostringstream content;
    content << "BT /F1 2 Tf 2.4 TL 20 780 Td\n";
    for (std::size_t at = 0; at < body.size(); at += 100) content << "(" << body.substr(at, 100) << ") Tj T*\n";
    content << "ET\n";
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    page(content.str(), resources);
  }

  void image_page(QPDFObjectHandle image) { shared_image_page(pdf.makeIndirectObject(image)); }

  // A page showing an image object other pages may show too.
  void shared_image_page(QPDFObjectHandle image) {
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    page("q 612 0 0 792 0 0 cm /Im0 Do Q\n", resources);
  }

  QPDFObjectHandle image(unsigned long long w, unsigned long long h, const char* space, const std::string& data,
                         const char* filter) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf);
    std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                       std::to_string(h) + " /ColorSpace " + space + " /BitsPerComponent 8 >>";
    s.replaceDict(QPDFObjectHandle::parse(dict));
    s.replaceStreamData(data, filter ? QPDFObjectHandle::newName(filter) : QPDFObjectHandle::newNull(),
                        QPDFObjectHandle::newNull());
    return s;
  }

  void write(const std::string& out, const char* encryption = nullptr) {
    QPDFWriter w(pdf, out.c_str());
    w.setStreamDataMode(qpdf_s_preserve);
    w.setStaticID(true);
    if (encryption && std::strcmp(encryption, "user") == 0)
      w.setR6EncryptionParameters("secret", "owner-secret", true, true, true, true, true, true, qpdf_r3p_full, true);
    if (encryption && std::strcmp(encryption, "owner") == 0)
      w.setR4EncryptionParametersInsecure("", "owner-secret", true, true, true, true, true, true, qpdf_r3p_full, true,
                                          true);
    w.write();
  }
};

// A PDF written by hand from numbered object bodies (object 1 is the catalog), for trees and
// streams qpdf's own writer would walk or refuse.
std::string raw_pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t at : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Page-tree nodes 2..levels+1, each the only kid of the one before, over one page.
std::string deep(int levels) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int n = 2; n <= levels + 1; ++n) {
    std::string parent = n == 2 ? "" : " /Parent " + std::to_string(n - 1) + " 0 R";
    objects.push_back("<< /Type /Pages" + parent + " /Kids [" + std::to_string(n + 1) + " 0 R] /Count 1 >>");
  }
  objects.push_back("<< /Type /Page /Parent " + std::to_string(levels + 1) + " 0 R /MediaBox [0 0 612 792] >>");
  return raw_pdf(objects);
}

std::string blanks(std::size_t mib, int refs) {
  std::string contents;
  for (int i = 0; i < refs; ++i) contents += " 4 0 R";
  return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + contents + " ] >>",
                  stream_object("/Filter /FlateDecode", deflated_zeros(mib << 20, ' '))});
}

int usage() {
  std::fprintf(
      stderr,
      "usage: morvex-make-pdf OUT text PAGES [CHARS] | scans KINDS [W H] | bomb | wrap | user | owner | truncated"
      " | damaged | deep LEVELS | blanks MIB REFS | noise W H PAGES\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string out = argv[1], kind = argv[2];
  Maker m;
  if (kind == "text" && argc >= 4) {
    int pages = std::atoi(argv[3]);
    std::size_t chars = argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 200;
    for (int p = 1; p <= pages; ++p) m.text_page(p, chars);
    m.write(out);
  } else if (kind == "scans" && argc >= 4) {
    unsigned w = argc >= 6 ? static_cast<unsigned>(std::atoi(argv[4])) : 40;
    unsigned h = argc >= 6 ? static_cast<unsigned>(std::atoi(argv[5])) : 30;
    std::stringstream kinds(argv[3]);
    std::string k;
    for (int p = 1; std::getline(kinds, k, ','); ++p) {
      if (k == "dct") {
        std::string bytes = jpeg(p, w, h);
        std::ofstream(out + ".p" + std::to_string(p) + ".jpg", std::ios::binary) << bytes;
        m.image_page(m.image(w, h, "/DeviceRGB", bytes, "/DCTDecode"));
      } else {
        int channels = k == "gray" ? 1 : 3;
        std::string raw;
        raw.reserve(std::size_t(w) * h * static_cast<std::size_t>(channels));
        for (unsigned y = 0; y < h; ++y)
          for (unsigned x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) raw += static_cast<char>(pixel(p, x, y, c));
        m.image_page(m.image(w, h, channels == 1 ? "/DeviceGray" : "/DeviceRGB", deflated(raw), "/FlateDecode"));
      }
    }
    m.write(out);
  } else if (kind == "bomb") {
    m.image_page(m.image(100, 100, "/DeviceRGB", deflated_zeros(std::size_t(1) << 30), "/FlateDecode"));
    m.write(out);
  } else if (kind == "wrap") {
    m.image_page(m.image(1684887088ull, 3649452082ull, "/DeviceRGB", std::string(32, '\x7f'), nullptr));
    m.write(out);
  } else if (kind == "user" || kind == "owner") {
    m.text_page(1, 200);
    m.write(out, kind.c_str());
  } else if (kind == "damaged") {
    m.text_page(1, 200);
    m.write(out, "owner");
    std::ifstream in(out, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = all.find("/StdCF <<");
    if (at == std::string::npos) return 1;
    all[at + 2] = '(';
    std::ofstream(out, std::ios::binary | std::ios::trunc) << all;
  } else if (kind == "truncated") {
    for (int p = 1; p <= 3; ++p) m.text_page(p, 200);
    m.write(out);
    std::ifstream in(out, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(out, std::ios::binary | std::ios::trunc) << all.substr(0, all.size() / 2);
  } else if (kind == "deep" && argc >= 4) {
    std::ofstream(out, std::ios::binary) << deep(std::atoi(argv[3]));
  } else if (kind == "blanks" && argc >= 5) {
    std::ofstream(out, std::ios::binary) << blanks(std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
  } else if (kind == "noise" && argc >= 6) {
    unsigned w = static_cast<unsigned>(std::atoi(argv[3])), h = static_cast<unsigned>(std::atoi(argv[4]));
    std::string raw(std::size_t(w) * h * 3, '\0');
    std::uint32_t x = 2463534242u;  // xorshift: noise that deflate cannot shrink
    for (char& c : raw) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x & 0xff);
    }
    QPDFObjectHandle image = m.pdf.makeIndirectObject(m.image(w, h, "/DeviceRGB", deflated(raw), "/FlateDecode"));
    for (int p = std::atoi(argv[5]); p > 0; --p) m.shared_image_page(image);
    m.write(out);
  } else {
    return usage();
  }
  return 0;
}
