// The brightloom_skills module: functions over skill folders on disk.
#include "frame.hpp"
#include "skills_manifest.hpp"

namespace brightloom {
namespace {

constexpr const char* kSkillsDoc =
    "Brightloom functions over skill folders on disk.\n"
    "\n"
    "  sign_folder(folder, private_key)        -> DSSE envelope (JSON)\n"
    "  verify_folder(folder, envelope, keys)   -> check (JSON)\n"
    "  key_id(public_key)                      -> hex SHA-256 of the key";

auto g_skills_methods = method_defs<kManifestFunctions>();

PyModuleDef g_skills_definition = {
    PyModuleDef_HEAD_INIT, "brightloom_skills", kSkillsDoc, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace brightloom

PyMODINIT_FUNC PyInit_brightloom_skills(void) {
    return brightloom::init_module(brightloom::g_skills_definition, brightloom::g_skills_methods);
}
