// The file tools of the MCP server: sending a file to the paired computer, following the
// transfer and cancelling it. They exist only while the running session program is in a
// protocol-2 session whose both computers offer files; the session program tells this through
// the command word "FILES", whose answer is made of words only. Pure apart from the local control
// client the caller supplies and the file system (the path checks); one thread at a time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/mcp/json.h"
#include "core/src/mcp/tools.h"

namespace qv::mcp {

// What the running session program says of files.
enum class FilesState {
    unreachable,  // no session program answers
    offline,      // no session with the other computer
    protocol1,    // a session that knows nothing of files
    protocol2,    // a protocol-2 session in which files are not offered by both computers
    ready,        // files can go both ways
};

struct FilesAnswer {
    FilesState state = FilesState::unreachable;
    std::string transfer;  // ready: the words of the transfer to tell of, or nothing
};

// The command word asked, and how its answer reads ("OFFLINE", "P1", "P2", "READY" and, after a
// blank, "PHASE OUT|IN DONE SIZE DETAIL NAME"). Anything else counts as unreachable.
inline constexpr std::string_view kFilesWord = "FILES";
FilesAnswer read_files_answer(std::string_view answer);
FilesAnswer ask_files(const Local& local);

struct FileTool {
    std::string_view name;
    std::string_view description;
    std::string_view input_schema;
    std::string_view annotations;
};

inline constexpr std::array<FileTool, 3> file_tools{{
    {"peer_send_file",
     "Invia un file al computer abbinato, dopo il consenso del suo utente; path è il percorso "
     "assoluto del file. Segui poi l’invio con peer_file_status.",
     R"({"type":"object","properties":{"path":{"type":"string","description":"Percorso assoluto del file da inviare"}},"required":["path"],"additionalProperties":false})",
     R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":true})"},
    {"peer_file_status",
     "Leggi il file in invio o in ricezione, o l’ultimo esito: FASE OUT|IN BYTE_ARRIVATI "
     "BYTE_TOTALI DETTAGLIO NOME, oppure IDLE.",
     R"({"type":"object","properties":{},"additionalProperties":false})",
     R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true})"},
    {"peer_cancel_files", "Annulla gli invii e le ricezioni di file in corso.",
     R"({"type":"object","properties":{},"additionalProperties":false})",
     R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":true})"},
}};

// The "tools/list" elements of the file tools, each preceded by a comma.
std::string file_tool_elements();

// The file tool whose name, written as a JSON string, is `quoted_name`.
const FileTool* find_file_tool(std::string_view quoted_name);

// The message of the JSON-RPC error that a file tool gets outside a session with files.
std::string_view unavailable_text(FilesState state);

// The message of the JSON-RPC error for arguments that are not the tool's.
inline constexpr std::string_view kBadArgumentsText =
    "Argomenti non validi · peer_send_file vuole solo path, una stringa; gli altri nessuno";

// Runs a file tool that `answer` (ready) shows available, with its "arguments" members.
// Nothing when the arguments are not the tool's (a JSON-RPC error then).
std::optional<Outcome> call_file_tool(const FileTool& tool, const protocol::Members& arguments,
                                      const FilesAnswer& answer, const Local& local);

// The refusal of a path the user asked to send, or nothing for an absolute path that names a
// readable regular file (a symbolic link is followed only to such a file).
std::optional<std::string> refuse_path(const std::string& path);

}  // namespace qv::mcp
