#include "app/Utilities.h"

#include <iostream>

#include "compose/Base64Decoder.h"
#include "compose/Base64Encoder.h"
#include "compose/FileOutputStream.h"
#include "net/Connection.h"

namespace vandra {

void Utilities::run(const Settings& settings) {
    if (settings.rawSocket) rawSocketProbe(settings.smtpHost);
    if (settings.decodeBase64) decodeBase64(stdin, stdout);
    if (settings.encodeBase64) encodeBase64(stdin, stdout, settings.wrap);
}

void Utilities::encodeBase64(std::FILE* in, std::FILE* out, int wrap) {
    std::cout.flush();
    FileOutputStream sink(out);
    Base64Encoder encoder(sink, wrap);
    char block[1024];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, in);
        if (got > 0) encoder.write(block, static_cast<int>(got));
        if (got < sizeof block) break;
    }
    encoder.finish();
    sink.flush();
}

void Utilities::decodeBase64(std::FILE* in, std::FILE* out) {
    std::cout.flush();
    FileOutputStream sink(out);
    Base64Decoder decoder(sink);
    // Read in blocks; the decoder sees the same bytes in the same order as
    // it would one at a time.
    char block[4096];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, in);
        if (got > 0) decoder.write(block, static_cast<int>(got));
        if (got < sizeof block) break;
    }
    decoder.finish();
    sink.flush();
}

void Utilities::rawSocketProbe(const SharedString& host) {
    Connection probe(Connection::kRaw | Connection::kDatagram, '\n');
    const int result = probe.connect(host, "0");
    if (result >= 1) {
        char block[1024];
        for (;;) {
            const int got = probe.read(block, static_cast<int>(sizeof block));
            if (got <= 0) break;
            std::cout << "Got " << got << " raw bytes" << std::endl;
        }
    } else {
        std::cout << "Connect failed: " << result << std::endl;
    }
    probe.close();
}

}  // namespace vandra
