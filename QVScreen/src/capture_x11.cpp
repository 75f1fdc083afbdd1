/*
 * Copies one monitor's area of the X root window into shared memory, blends the pointer over it
 * and hands the result out as taken or scaled. open_capturer() gives the capturer out only once
 * open() has set up the connection, the segment and the change events. After that changed() drains
 * the event queue and compares the pointer with the position the last grab() recorded, so the two
 * share state and belong on one thread. The pictures point into the capturer's own buffers and
 * must not outlive it.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#include "QVScreen/src/capture.h"
#include "common/monitors.h"

namespace qv::screen_helper {
namespace {

// Draws the pointer image (premultiplied ARGB, one pixel per unsigned long) over a BGRX picture
// whose top-left corner is (origin_x, origin_y) on the screen.
void draw_cursor(const XFixesCursorImage& cursor, int origin_x, int origin_y, unsigned char* pixels,
                 int width, int height, int stride) {
    // The hot spot, not the image's corner, sits at the pointer's position: x 500, xhot 4 and a
    // monitor starting at 480 give left 16. The result may be negative at an edge, so the loops
    // skip pixels outside the picture.
    const int left = cursor.x - cursor.xhot - origin_x;
    const int top = cursor.y - cursor.yhot - origin_y;
    for (int cy = 0; cy < cursor.height; ++cy) {
        const int py = top + cy;
        if (py < 0 || py >= height) continue;
        unsigned char* row = pixels + static_cast<size_t>(py) * static_cast<size_t>(stride);
        for (int cx = 0; cx < cursor.width; ++cx) {
            const int px = left + cx;
            if (px < 0 || px >= width) continue;
            // Only the low 32 bits of each unsigned long hold the pixel, also where the type has
            // 64.
            const auto argb = static_cast<uint32_t>(cursor.pixels[cy * cursor.width + cx]);
            const uint32_t a = argb >> 24;
            if (a == 0) continue;
            unsigned char* p = row + static_cast<size_t>(px) * 4;
            const uint32_t src[3] = {argb & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff};
            for (int i = 0; i < 3; ++i) {
                // The source is already multiplied by its alpha, so only the old pixel is
                // weighted, and 127 rounds to nearest: alpha 128, source 64 over 200 gives 64 +
                // (200 * 127 + 127) / 255 = 164. The cap keeps a sum above 255 from wrapping
                // round.
                p[i] = static_cast<unsigned char>(std::min<uint32_t>(
                    255, src[i] + (static_cast<uint32_t>(p[i]) * (255 - a) + 127) / 255));
            }
        }
    }
}

class X11Capturer final : public Capturer {
  public:
    // Copes with an open() that stopped half way: each resource is tested before its release. The
    // display closes last because the detach and the damage object's release still need it.
    ~X11Capturer() override {
        if (image_) {
            if (attached_) XShmDetach(display_, &shm_);
            XDestroyImage(image_);  // frees the XImage, not the shared segment
        }
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        if (damage_) XDamageDestroy(display_, damage_);
        if (display_) XCloseDisplay(display_);
    }

    Result<void> open(uint32_t monitor_id) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return errc::invalid_data;
        root_ = DefaultRootWindow(display_);
        auto monitor = x11::find_monitor(display_, monitor_id);
        if (!monitor) return errc::invalid_data;
        // The monitor's place and size are read once; the image, the segment and the output size
        // all rest on them.
        monitor_ = *monitor;
        source_ = {monitor_.width, monitor_.height};
        output_ = output_size_for(source_.width, source_.height);
        if (!XShmQueryExtension(display_)) return errc::invalid_data;

        Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
        // Makes only the image header, with no pixel memory yet: the segment's size follows from
        // the bytes_per_line set here.
        image_ =
            XShmCreateImage(display_, visual,
                            static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))),
                            ZPixmap, nullptr, &shm_, static_cast<unsigned>(source_.width),
                            static_cast<unsigned>(source_.height));
        if (!image_) return errc::invalid_data;
        // The encoder and the scaler read B, G, R, X bytes.
        if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst ||
            image_->red_mask != 0xff0000 || image_->green_mask != 0xff00 ||
            image_->blue_mask != 0xff) {
            return errc::invalid_data;
        }
        shm_.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                   IPC_CREAT | 0600);
        if (shm_.shmid < 0) return last_error();
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            // With nothing attached, no last detach would ever remove the segment, so it is
            // removed here.
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            return last_error();
        }
        shm_.readOnly = False;
        attached_ = XShmAttach(display_, &shm_) != 0;
        // Waits until the server has handled the attach request, so that it comes before the
        // segment is marked for removal.
        XSync(display_, False);
        // The segment goes away with the last detach, also when the process is killed.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached_) return errc::invalid_data;

        int error_base = 0;
        if (XDamageQueryExtension(display_, &damage_event_, &error_base)) {
            // Raw rectangles report every damage as it happens, so changed() needs no
            // XDamageSubtract to keep the events coming.
            damage_ = XDamageCreate(display_, root_, XDamageReportRawRectangles);
        }
        int fixes_error = 0;
        fixes_ = XFixesQueryExtension(display_, &fixes_event_, &fixes_error) != 0;

        if (fixes_) XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
        scaled_.width = output_.width;
        scaled_.height = output_.height;
        scaled_.stride = output_.width * 4;
        scaled_.pixels.resize(static_cast<size_t>(scaled_.stride) * output_.height);
        return {};
    }

    Size source_size() const override { return source_; }
    Size output_size() const override { return output_; }

    bool changed() override {
        // Without XDamage there is no way to tell, so every call answers true.
        bool changed = first_ || !damage_;
        // The queue is emptied even once a change is found. The events are used up by this, so
        // damage reported by one call is not reported again by the next.
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (damage_ && ev.type == damage_event_ + XDamageNotify) {
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
                const XRectangle& r = d.area;
                // Rectangles that only touch the monitor's edge do not count: one at x 1900, 20
                // wide, ends at 1920 and leaves a monitor starting there unchanged.
                if (r.x < monitor_.x + monitor_.width && r.x + r.width > monitor_.x &&
                    r.y < monitor_.y + monitor_.height && r.y + r.height > monitor_.y) {
                    changed = true;
                }
            } else if (fixes_ && ev.type == fixes_event_ + XFixesCursorNotify) {
                // A new pointer image counts wherever the pointer is, as no position is checked
                // here.
                changed = true;
            }
        }
        if (fixes_) {
            // The pointer is drawn into the picture: its moves over this monitor count too.
            Window root_ret, child;
            int x = 0, y = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            // The old position counts as well as the new one: a pointer that has left the monitor
            // must still be erased from the picture.
            if (XQueryPointer(display_, root_, &root_ret, &child, &x, &y, &wx, &wy, &mask) &&
                (x != pointer_x_ || y != pointer_y_) &&
                (near_monitor(x, y) || near_monitor(pointer_x_, pointer_y_))) {
                changed = true;
            }
        }
        return changed;
    }

    // Whether a pointer at (x, y) may show on this monitor (pointer images are at most 64 pixels
    // from their hot spot on any side).
    bool near_monitor(int x, int y) const {
        constexpr int kReach = 64;
        return x > monitor_.x - kReach && x < monitor_.x + monitor_.width + kReach &&
               y > monitor_.y - kReach && y < monitor_.y + monitor_.height + kReach;
    }

    Result<PictureView> grab() override {
        if (!XShmGetImage(display_, root_, image_, monitor_.x, monitor_.y, AllPlanes)) {
            return errc::invalid_data;
        }
        first_ = false;
        // The shared segment is ours until the next XShmGetImage: the pointer is drawn into it.
        auto* pixels = reinterpret_cast<unsigned char*>(image_->data);
        const int stride = image_->bytes_per_line;
        if (fixes_) {
            if (XFixesCursorImage* cursor = XFixesGetCursorImage(display_)) {
                // Recorded here and not in changed(), so a move keeps counting until a picture has
                // been taken with it.
                pointer_x_ = cursor->x;
                pointer_y_ = cursor->y;
                draw_cursor(*cursor, monitor_.x, monitor_.y, pixels, source_.width, source_.height,
                            stride);
                XFree(cursor);
            }
        }
        // The same size, or one pixel less a side to make it even (video): the picture as taken.
        if (source_.width - output_.width <= 1 && source_.height - output_.height <= 1 &&
            output_.width <= source_.width && output_.height <= source_.height) {
            // Keeps the source's stride, so a column or row cut off is skipped without copying:
            // 1367 pixels shown as 1366 still step over the full row.
            return PictureView{pixels, output_.width, output_.height, stride};
        }
        if (!scaler_.scale({pixels, source_.width, source_.height, stride}, scaled_.pixels.data(),
                           output_.width, output_.height, scaled_.stride)) {
            return errc::invalid_data;
        }
        return PictureView{scaled_.pixels.data(), output_.width, output_.height, scaled_.stride};
    }

  private:
    Display* display_ = nullptr;
    Window root_ = 0;
    x11::Monitor monitor_;
    Size source_, output_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool attached_ = false;
    Damage damage_ = 0;
    int damage_event_ = 0;
    bool fixes_ = false;
    int fixes_event_ = 0;
    // Cleared by the first successful screen copy in grab(); until then changed() answers true.
    bool first_ = true;
    int pointer_x_ = -1, pointer_y_ = -1;
    Picture scaled_;
    Scaler scaler_;
};

}  // namespace

Result<std::unique_ptr<Capturer>> open_capturer(uint32_t monitor_id) {
    auto c = std::make_unique<X11Capturer>();
    // On failure the capturer is destroyed here, which releases whatever open() had already
    // acquired.
    QV_TRY(c->open(monitor_id));
    return std::unique_ptr<Capturer>(std::move(c));
}

}  // namespace qv::screen_helper
