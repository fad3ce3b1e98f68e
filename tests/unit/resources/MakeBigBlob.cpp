// Writes the big test resource (see BigBlob.h) to the path given.
#include "BigBlob.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_big_blob <output>\n");
        return 2;
    }
    std::vector<uint8_t> data(kBigBlobSize);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = BigBlobByte(i);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
