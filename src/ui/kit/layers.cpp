#include "ui/kit/layers.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ezu::ui {

namespace {

// Never called: the renderer recognises the mark by its address.
void backdrop_mark(const ImDrawList*, const ImDrawCmd*) {}

// A running hash of the frame's bytes: eight at a time, a multiply and a
// rotation each, fast enough for a megabyte of vertices per frame. Only
// equality matters here, not resistance to crafted input: the draw data is
// our own.
class Hash {
public:
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        while (n >= 8) {
            uint64_t w = 0;
            std::memcpy(&w, p, 8);
            word(w);
            p += 8;
            n -= 8;
        }
        if (n > 0) {
            uint64_t w = 0;
            std::memcpy(&w, p, n);
            word(w ^ (uint64_t(n) << 56));
        }
    }
    void word(uint64_t w) {
        h_ = std::rotl((h_ ^ w) * 0x9E3779B97F4A7C15ull, 29) + 0x632BE59BD9B4E019ull;
    }
    void real(float f) { word(std::bit_cast<uint32_t>(f)); }
    uint64_t value() const { return h_ ^ (h_ >> 31); }

private:
    uint64_t h_ = 0x243F6A8885A308D3ull;
};

} // namespace

void mark_backdrop_end(ImDrawList* list, ImTextureID through) {
    if (list) list->AddCallback(backdrop_mark, through);
}

bool is_backdrop_mark(const ImDrawCmd& cmd) {
    return cmd.UserCallback == backdrop_mark;
}

FramePlan plan_frame(const ImDrawData& data, const TextureGeneration& generation) {
    FramePlan plan;
    for (int n = 0; n < data.CmdListsCount && !plan.split; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            if (is_backdrop_mark(list->CmdBuffer[c])) {
                plan.split = true;
                plan.split_list = n;
                plan.split_cmd = c;
                plan.through = list->CmdBuffer[c].UserCallbackData;
                break;
            }
        }
    }
    Hash layers[2];
    for (Hash& h : layers) {
        h.real(data.DisplayPos.x);
        h.real(data.DisplayPos.y);
        h.real(data.DisplaySize.x);
        h.real(data.DisplaySize.y);
        h.real(data.FramebufferScale.x);
        h.real(data.FramebufferScale.y);
    }
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        // The vertices a list's backdrop commands use come before those of
        // its page commands: [0, split_vertex) and the rest.
        size_t split_vertex = 0;
        bool used[2] = {false, false};
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            const bool page = in_page_layer(plan, n, c);
            Hash& h = layers[page ? 1 : 0];
            if (cmd.UserCallback) {
                if (is_backdrop_mark(cmd)) continue;
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState)
                    plan.foreign_callbacks = true;
                h.word(std::bit_cast<uintptr_t>(cmd.UserCallback));
                h.word(std::bit_cast<uintptr_t>(cmd.UserCallbackData));
                continue;
            }
            if (cmd.ElemCount == 0) continue;
            used[page ? 1 : 0] = true;
            h.real(cmd.ClipRect.x);
            h.real(cmd.ClipRect.y);
            h.real(cmd.ClipRect.z);
            h.real(cmd.ClipRect.w);
            h.word(uint64_t(cmd.VtxOffset) << 32 | cmd.ElemCount);
            // The page's glass shows whatever the backdrop is: a hole, the
            // same for every picture of the backdrop.
            if (page && cmd.TextureId == plan.through) {
                h.word(0x7468726F756768ull);
            } else {
                h.word(std::bit_cast<uintptr_t>(cmd.TextureId));
                h.word(generation ? generation(cmd.TextureId) : 0);
            }
            const size_t first = cmd.IdxOffset;
            const size_t count = std::min<size_t>(
                cmd.ElemCount, size_t(list->IdxBuffer.Size) -
                                   std::min<size_t>(first, size_t(list->IdxBuffer.Size)));
            const ImDrawIdx* idx = list->IdxBuffer.Data + first;
            h.bytes(idx, count * sizeof(ImDrawIdx));
            if (!page && n == plan.split_list) {
                for (size_t i = 0; i < count; ++i)
                    split_vertex = std::max(split_vertex, size_t(cmd.VtxOffset) + idx[i] + 1);
            }
        }
        const auto vertices = size_t(list->VtxBuffer.Size);
        if (n != plan.split_list) split_vertex = used[1] ? 0 : vertices;
        split_vertex = std::min(split_vertex, vertices);
        if (used[0]) layers[0].bytes(list->VtxBuffer.Data, split_vertex * sizeof(ImDrawVert));
        if (used[1])
            layers[1].bytes(list->VtxBuffer.Data + split_vertex,
                            (vertices - split_vertex) * sizeof(ImDrawVert));
    }
    plan.backdrop = layers[0].value();
    plan.page = plan.split ? layers[1].value() : 0;
    return plan;
}

} // namespace ezu::ui
