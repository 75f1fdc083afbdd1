#include "core/src/main/front_end.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "common/lines.h"
#include "common/net.h"
#include "common/status_codes.h"
#include "common/utf8.h"
#include "core/src/peer/command.h"

namespace qv::front_end {
namespace {

bool failure_word(std::string_view r) {
    return r == "BUSY" || r == "INVALID" || r == "OFFLINE" || r == "NO_ROUTE";
}

}  // namespace

std::string handle(std::string_view line, bridge::Shared& shared, Fields fields) {
    std::optional<std::string> result;
    if (line.size() >= 5 && line.starts_with("peer ")) result = peer::command(line.substr(5));
    peer::View view = peer::view();
    if (result && failure_word(*result)) {
        view.status = tr(kCheckPrefix) + *result;
        view.code = std::string(codes::kRefused) + ' ' + *result;
    }

    std::string bridge_status;
    bool pin_spent = false;
    {
        std::lock_guard lock(shared.mutex);
        bridge::Link& link = shared.link;
        auto now = qv::now();
        link.expire(now);
        if (line == "stop") {
            link.reset(now);
        } else if (line.size() >= 8 && line.starts_with("approve ")) {
            auto& claim = link.claim;
            if (claim && !claim->approved && line.substr(8) == claim->code && link.phone_paired() &&
                !link.share) {
                claim->approved = true;
            }
        }
        bridge_status = link.pin + ' ' + (link.phone_paired() ? "true" : "false") + ' ' +
                        (link.share ? link.surface : "0") + ' ' + std::to_string(link.seen) + ' ';
        pin_spent = link.pin_spent();
        const auto& claim = link.claim;
        if (claim && !claim->approved && now < claim->deadline) {
            bridge_status += claim->code + ' ' + controller::name(claim->kind) + ' ' +
                             (claim->manual ? "manual" : "view");
        }
    }
    std::string out = bridge_status + '\t' + view.invite + '\t' + view.status;
    if (fields == Fields::with_code)
        out.append("\t")
            .append(view.code)
            .append("\t")
            .append(view.files)
            .append("\t")
            .append(pin_spent ? codes::kPinSpent : "")
            .append("\t")
            .append(view.session);
    return out + '\n';
}

qv::Result<void> run(int in, int out, bridge::Shared& link, Fields fields) {
    // Lines of any length; the bytes after the last LF are a line too.
    qv::LineReader lines(in);
    for (;;) {
        auto line = lines.read_line_or_end(SIZE_MAX, qv::kNoDeadline);
        if (!line) return line.error();
        if (!*line) return {};
        std::string_view text = **line;
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (!qv::utf8::valid(text)) return qv::errc::invalid_data;
        QV_TRY(qv::net::write_all(out, handle(text, link, fields)));
    }
}

}  // namespace qv::front_end
