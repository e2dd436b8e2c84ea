// Writes the skill vocabulary of the model as a Python module for the `wek`
// command line, so that its WEK writer spells skill blocks from the same table
// as the parser. Run at build time: skill_vocabulary OUTPUT.py
#include <cstdio>

#include "wek/model.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: skill_vocabulary OUTPUT.py\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs("\"\"\"The skill vocabulary, written at build time from the extension's table.\n\n"
               "One row per skill kind: the JSON IR name, the WEK directive name, and\n"
               "whether the kind is a container (closed by \"@/name\").\n\"\"\"\n\n"
               "SKILL_KINDS: tuple[tuple[str, str, bool], ...] = (\n",
               out);
    for (const wek::SkillKind& kind : wek::kSkillKinds) {
        std::fprintf(out, "    (\"%.*s\", \"%.*s\", %s),\n", static_cast<int>(kind.model_name.size()),
                     kind.model_name.data(), static_cast<int>(kind.directive.size()), kind.directive.data(),
                     kind.container ? "True" : "False");
    }
    std::fputs(")\n", out);
    return std::fclose(out) == 0 ? 0 : 1;
}
