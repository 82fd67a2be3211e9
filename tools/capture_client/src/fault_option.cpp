// Parsing of the simulated camera's fault options.
#include "capture_client/fault_option.h"

#include <cstdlib>
#include <cstring>

namespace capture {

bool ParseFault(const std::string& text, FaultRate& rate)
{
    struct Kind {
        const char* name;
        camera::Fault fault;
    };
    static constexpr Kind kKinds[] = {{"lost-packet", camera::Fault::LostPacket},
                                      {"empty-packet", camera::Fault::EmptyPacket},
                                      {"corrupt-packet", camera::Fault::CorruptPacket},
                                      {"transfer-error", camera::Fault::TransferError}};
    // The name is everything before the first '=' and must equal a kind exactly; the rest must
    // parse whole as a number. "lost-packet=0.25" gives LostPacket at 0.25, while
    // "lost-packet=0.25x", "lost-packet=" and "lost-packet=1.5" fail.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    char* end = nullptr;
    const std::string number = text.substr(equals + 1);
    const double probability = std::strtod(number.c_str(), &end);
    // The negated range test also rejects NaN. On any failure `rate` is left unchanged.
    if (number.empty() || end != number.c_str() + number.size() || !(probability >= 0 && probability <= 1))
        return false;
    for (const Kind& kind : kKinds) {
        if (text.compare(0, equals, kind.name) == 0 && equals == std::strlen(kind.name)) {
            rate = {kind.fault, probability};
            return true;
        }
    }
    return false;
}

}  // namespace capture
