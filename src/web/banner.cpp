// The words and drawings of the start-up banner.
#include "web/banner.hpp"

namespace web {
namespace {

// Builds the start-up texts as strings and prints nothing itself, leaving output and the colour
// decision to the caller. Both builders send their highlighted parts through appendColoured.
constexpr std::string_view kReset = "\x1b[0m";

// With sgr "31" and colour on, the text is preceded by ESC[31m and followed by the reset, so the
// colour cannot run on; with colour off only the text is added.
void appendColoured(std::string& out, std::string_view text, std::string_view sgr, bool colour) {
  if (colour) {
    out += "\x1b[";
    out += sgr;
    out += 'm';
  }
  out += text;
  if (colour) out += kReset;
}

}  // namespace

std::string bannerText(bool colour) {
  std::string out;
  out += "\n";
  out += R"(   ___ ___  _ __ | |_ __ _  ___| |_ ___)" "\n";
  out += R"(  / __/ _ \| '_ \| __/ _` |/ __| __/ __|)" "\n";
  out += R"( | (_| (_) | | | | || (_| | (__| |_\__ \)" "\n";
  // No line feed here, so the version ends the drawing's last row.
  out += R"(  \___\___/|_| |_|\__\__,_|\___|\__|___/ )";
  appendColoured(out, kVersion, "31", colour);
  out += "\n";
  out += "Your address book, kept in memory and served over HTTP\n";
  appendColoured(out, "https://contacts.example.org", "34", colour);
  out += "\n";
  out += "  .---------.  .---------.  .---------.\n";
  out += "  | (o) ~~~ |  | (o) ~~~ |  | (o) ~~~ |\n";
  return out;
}

std::string startedLine(std::string_view address, bool colour) {
  std::string out = "\xe2\x87\xa8 http server started on ";
  appendColoured(out, address, "32", colour);
  out += "\n";
  return out;
}

}  // namespace web
