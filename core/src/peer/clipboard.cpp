/*
 * Joins the sharing rules in Share to this desktop's real clipboard. Text copied here goes through
 * the callback into Share, whose messages wait in the outbox; a message from the other computer
 * goes through Share first and reaches the desktop only when Share hands back a text.
 */
#include "core/src/peer/clipboard.h"

#include "common/i18n.h"

namespace qv::peer {
namespace {

// What the sharing says to the other computer waits in the outbox for the session loop.
void queue(SharedClipboard& clip, std::vector<std::string> messages) {
    for (auto& m : messages) clip.outbox.push_back(std::move(m));
}

}  // namespace

std::shared_ptr<SharedClipboard> start_clipboard(clipboard::Side side, qv::u128 desktop) {
    auto clip = std::make_shared<SharedClipboard>(side, desktop);
    // The callback holds a weak pointer because the SharedClipboard owns the desktop clipboard: a
    // strong one would let the two keep each other alive.
    std::weak_ptr<SharedClipboard> weak = clip;
    auto opened = clipboard::open_desktop([weak](clipboard::Copy copy) {
        auto c = weak.lock();
        if (!c) return;
        std::lock_guard lock(c->mutex);
        queue(*c, c->share.copied(std::move(copy.text), copy.too_large));
    });
    // Locked from here on because the callback may already be running on the clipboard's thread,
    // and it changes the same share and outbox.
    std::lock_guard lock(clip->mutex);
    queue(*clip, clip->share.start(static_cast<bool>(opened)));
    if (opened) clip->desktop = std::move(*opened);
    return clip;
}

void stop_clipboard(SharedClipboard& clip) {
    queue(clip, clip.share.stop());
    clip.desktop.reset();
}

bool receive_clipboard(SharedClipboard& clip, std::span<const std::byte> message) {
    auto r = clip.share.receive(message);
    if (r.text && clip.desktop) clip.desktop->set(std::move(*r.text));
    // Asked after receive(), since the message itself may have switched sharing off. The desktop
    // clipboard is then released, whether or not the message was refused.
    if (!clip.share.on()) clip.desktop.reset();
    return !r.refused;
}

std::string clipboard_note(const clipboard::Share& share) {
    auto note = share.note();
    if (!note) return {};
    using clipboard::Note;
    switch (*note) {
        case Note::shared:
            return tr(" · appunti condivisi");
        case Note::stopped:
            return share.side() == clipboard::Side::customer ? tr(" · appunti non più condivisi")
                                                             : tr(" · appunti fermati dal cliente");
        case Note::unavailable:
            return tr(
                " · gli appunti non si possono condividere su questo desktop (servono una "
                "sessione X11 o un compositor Wayland con il protocollo wlr data-control, "
                "come sway)");
        case Note::unavailable_there:
            return tr(
                " · gli appunti non si possono condividere con il desktop dell’altro computer");
        case Note::too_large:
            return tr(" · testo copiato oltre 1 MiB: non inviato all’altro computer");
    }
    return {};
}

}  // namespace qv::peer
