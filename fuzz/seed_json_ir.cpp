// Seeds for the JSON IR target: each file named on the command line (WEK
// source, or Markdown when it ends in ".md") written as JSON IR into the
// directory given first.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "wek/json.hpp"
#include "wek/markdown_import.hpp"
#include "wek/parser.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR FILE...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path outdir = argv[1];
    std::filesystem::create_directories(outdir);
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string json;
        if (path.extension() == ".md") {
            if (auto doc = wek::import_markdown(text.str())) json = wek::write_json_ir(*doc);
        } else if (auto doc = wek::parse_wek(text.str())) {
            json = wek::write_json_ir(*doc);
        }
        if (json.empty()) continue;
        std::ofstream(outdir / (path.filename().string() + ".json"), std::ios::binary) << json;
    }
    return 0;
}
