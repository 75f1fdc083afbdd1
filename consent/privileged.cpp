#include "consent/privileged.h"

#include <unistd.h>

#include <cerrno>

#include "common/child.h"
#include "consent/texts.h"

namespace qv::consent {

// Reads every package zone's counter (intel-rapl:N, not its sub-zones), waits a second, reads
// them again and prints the energy used in that second as milliwatts (microjoules per second
// divided by 1000). A counter that wrapped around adds the zone's range. Prints nothing when
// there is no counter or one cannot be read again; exits 0 either way.
const std::string_view kPowerScript = R"sh(root=$1
first=
for z in "$root"/intel-rapl:*; do
  case ${z##*/} in
    intel-rapl:*:*) continue ;;
  esac
  read -r e 2>/dev/null <"$z/energy_uj" || continue
  case $e in
    '' | *[!0-9]*) continue ;;
  esac
  first="$first $z=$e"
done
[ -n "$first" ] || exit 0
/bin/sleep 1
set -f
total=0
for pair in $first; do
  z=${pair%=*}
  e0=${pair##*=}
  read -r e1 2>/dev/null <"$z/energy_uj" || exit 0
  case $e1 in
    '' | *[!0-9]*) exit 0 ;;
  esac
  if [ "$e1" -lt "$e0" ]; then
    read -r range 2>/dev/null <"$z/max_energy_range_uj" || exit 0
    case $range in
      '' | *[!0-9]*) exit 0 ;;
    esac
    e1=$((e1 + range))
  fi
  total=$((total + e1 - e0))
done
echo "CPU Power: $((total / 1000)) mW"
exit 0
)sh";

std::vector<std::string> privileged_argv(Privileged action) {
    if (action == Privileged::power) {
        return {"/usr/bin/pkexec",         "/bin/sh", "-c",
                std::string(kPowerScript), "sh",      std::string(kPowercapRoot)};
    }
    return {"/usr/bin/pkexec", "/usr/sbin/service", "cups", "start"};
}

namespace {

std::string_view trim_blanks(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

}  // namespace

std::string power_line(std::string_view output) {
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = trim_blanks(output.substr(start, end - start));
        if (line.substr(0, 10) == "CPU Power:") return std::string(line);
        start = end + 1;
    }
    return std::string(kUnavailable);
}

std::string privileged_result(Privileged action, std::optional<int> status,
                              std::string_view output) {
    if (!status) return std::string(kCommandFailed);
    if (*status == 126) return std::string(kDenied);
    if (*status == 127) return std::string(kAuthFailed);
    if (*status != 0) return std::string(kCommandFailed);
    if (action == Privileged::print) return std::string(kOk);
    return power_line(output);
}

std::string run_privileged(Privileged action) {
    ChildOptions options;
    options.in = Stream::null;
    options.err = Stream::null;
    // The print service's start is judged by pkexec's status alone.
    options.out = action == Privileged::power ? Stream::pipe : Stream::null;
    auto child = spawn(privileged_argv(action), options);
    if (!child) return privileged_result(action, std::nullopt, {});
    std::string output;
    if (child->out.valid()) {
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(child->out.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output.append(chunk, static_cast<size_t>(n));
        }
    }
    // The caller stops waiting for us after its own limit and kills us; no limit of our own.
    auto status = wait_until(child->pid, Instant::max());
    if (!status) return privileged_result(action, std::nullopt, {});
    return privileged_result(action, *status, output);
}

}  // namespace qv::consent
