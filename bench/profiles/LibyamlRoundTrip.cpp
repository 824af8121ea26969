// libyaml alone loading a YAML file into its document and writing it out to another file, in a
// process of its own: the yardstick for the tray app's start, which reads, generates and writes
// the runtime configuration in a fresh process too. Plain libyaml and the C library, nothing of
// the project, so that its start is the floor any program doing this work pays.
//
//     bench_libyaml_roundtrip IN OUT

#include <yaml.h>

#include <cstdio>
#include <vector>

namespace {

bool readWhole(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* in = std::fopen(path, "rb");
    if (!in)
        return false;
    unsigned char chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> bytes;
    if (!readWhole(argv[1], bytes)) {
        std::perror(argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    yaml_parser_t parser;
    yaml_emitter_t emitter;
    yaml_document_t document;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, bytes.data(), bytes.size());
    yaml_emitter_initialize(&emitter);
    yaml_emitter_set_unicode(&emitter, 1);
    yaml_emitter_set_width(&emitter, 80);
    yaml_emitter_set_output_file(&emitter, out);
    bool ok = yaml_parser_load(&parser, &document) != 0;
    if (ok && yaml_document_get_root_node(&document))
        ok = yaml_emitter_dump(&emitter, &document) != 0 && yaml_emitter_close(&emitter) != 0;
    else
        yaml_document_delete(&document);
    yaml_emitter_delete(&emitter);
    yaml_parser_delete(&parser);
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "%s: not loaded or not written\n", argv[1]);
    return ok ? 0 : 1;
}
