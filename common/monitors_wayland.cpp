/*
 * Lists a compositor's outputs by binding registry globals and waiting for their events.
 * read_globals comes first: its list tells list_monitors what to bind, and its registry has to
 * stay alive for that. The listener callbacks run while wl_display_roundtrip dispatches events and
 * write through the data pointer they were registered with, so those objects must keep their
 * address. find_monitor makes a new listing on each call and picks from it by id.
 */
#include "common/monitors_wayland.h"

#include <wayland-client.h>
#include <xdg-output-unstable-v1-client-protocol.h>

#include <cstdlib>
#include <memory>

namespace qv::wayland {
namespace {

void on_global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    if (data) static_cast<Globals*>(data)->all.push_back({name, interface, version});
}
void on_global_remove(void* data, wl_registry*, uint32_t name) {
    if (!data) return;
    auto& all = static_cast<Globals*>(data)->all;
    std::erase_if(all, [name](const Global& g) { return g.name == name; });
}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    Monitor m;
    bool named = false;
    // The xdg object was made from the wl_output, so it goes first. Either pointer may still be
    // null.
    ~Output() {
        if (xdg) zxdg_output_v1_destroy(xdg);
        if (output) wl_output_destroy(output);
    }
};

void on_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->m.x = x;
    o->m.y = y;
}
void on_size(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
    auto* o = static_cast<Output*>(data);
    o->m.width = w;
    o->m.height = h;
}
void on_done(void*, zxdg_output_v1*) {}
void on_name(void* data, zxdg_output_v1*, const char* name) {
    auto* o = static_cast<Output*>(data);
    o->m.name = name;
    // Taken from the name and not from the registry's number, so that a later listing gives the
    // same id.
    o->m.id = monitor_id(o->m.name);
    o->named = true;
}
// libwayland needs a function for each event it delivers, so events with nothing to store get an
// empty one.
void on_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutput = {on_position, on_size, on_done, on_name, on_description};

}  // namespace

uint32_t monitor_id(std::string_view name) {
    // Multiplication wraps at 32 bits by design. An empty name leaves the starting value,
    // 2166136261.
    uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h == 0 ? 1 : h;
}

bool session() {
    const char* wd = std::getenv("WAYLAND_DISPLAY");
    return wd && *wd;
}

const Global* Globals::find(std::string_view interface) const {
    for (const auto& g : all) {
        if (g.interface == interface) return &g;
    }
    return nullptr;
}

Result<Globals> read_globals(wl_display* display) {
    if (!display) return errc::invalid_data;
    Globals globals;
    globals.registry = wl_display_get_registry(display);
    if (!globals.registry) return errc::invalid_data;
    // The listener's data must stay put: gather into a heap object, then move the list out.
    auto gathered = std::make_unique<Globals>();
    wl_registry_add_listener(globals.registry, &kRegistry, gathered.get());
    if (wl_display_roundtrip(display) < 0) {
        // On failure no Globals reaches the caller, so the registry has to be destroyed here; on
        // success the caller owns it.
        wl_registry_destroy(globals.registry);
        return errc::invalid_data;
    }
    // Later announcements are not followed: the registry is used for binding only.
    wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(globals.registry), nullptr);
    globals.all = std::move(gathered->all);
    return globals;
}

Result<std::vector<Monitor>> list_monitors(wl_display* display, const Globals& globals) {
    const Global* manager_global = globals.find(zxdg_output_manager_v1_interface.name);
    // The name event exists only from version 2 of xdg-output, and without a name an output has no
    // id.
    if (!display || !globals.registry || !manager_global || manager_global->version < 2) {
        return errc::invalid_data;
    }
    auto* manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        globals.registry, manager_global->name, &zxdg_output_manager_v1_interface, 2));
    std::vector<std::unique_ptr<Output>> outputs;
    for (const auto& g : globals.all) {
        if (g.interface != wl_output_interface.name) continue;
        // Held by pointer because the listener keeps the address of the Output, which must not
        // move when the vector grows.
        auto o = std::make_unique<Output>();
        o->output = static_cast<wl_output*>(
            wl_registry_bind(globals.registry, g.name, &wl_output_interface, 1));
        o->xdg = zxdg_output_manager_v1_get_xdg_output(manager, o->output);
        zxdg_output_v1_add_listener(o->xdg, &kXdgOutput, o.get());
        outputs.push_back(std::move(o));
    }
    // The result is kept and tested only after the clean-up, so a failed round trip also releases
    // the outputs and the manager.
    const bool ok = wl_display_roundtrip(display) >= 0;
    std::vector<Monitor> out;
    for (auto& o : outputs) {
        if (o->named && o->m.width > 0 && o->m.height > 0) out.push_back(o->m);
    }
    outputs.clear();
    zxdg_output_manager_v1_destroy(manager);
    if (!ok || wl_display_get_error(display) != 0) return errc::invalid_data;
    return out;
}

std::optional<Monitor> find_monitor(wl_display* display, const Globals& globals, uint32_t id) {
    auto all = list_monitors(display, globals);
    if (!all) return std::nullopt;
    std::optional<Monitor> found;
    for (auto& m : *all) {
        if (m.id != id) continue;
        if (found) return std::nullopt;  // two names of one id: neither is meant for sure
        found = m;
    }
    return found;
}

}  // namespace qv::wayland
