// make_ogg_tone: writes a short Ogg Vorbis file of sine tones, one frequency per channel, for the audio test
// fixtures (tests/audio/fixtures, tests/games/audio). Needs the Vorbis encoder's development files:
//   g++ -O2 scripts/make_ogg_tone.cpp -o /tmp/make_ogg_tone $(pkg-config --cflags --libs vorbisenc vorbis ogg)
//   /tmp/make_ogg_tone out.ogg <channels> <rate> <seconds> <frequency> [amplitude]
// Channel c plays frequency x (1 + c / 4); the amplitude (0..1, default 0.5) is that of every channel.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s out.ogg channels rate seconds frequency [amplitude]\n", argv[0]);
        return 2;
    }
    const int channels = std::atoi(argv[2]);
    const long rate = std::atol(argv[3]);
    const double seconds = std::atof(argv[4]);
    const double frequency = std::atof(argv[5]);
    const double amplitude = argc > 6 ? std::atof(argv[6]) : 0.5;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || channels < 1 || channels > 8 || rate < 1000) return 1;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.1f) != 0) return 1;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 12345); // a fixed serial number: the same file every run
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) {
        std::fwrite(page.header, 1, page.header_len, out);
        std::fwrite(page.body, 1, page.body_len, out);
    }
    const long total = long(seconds * rate);
    long done = 0;
    bool eos = false;
    while (!eos) {
        const long n = total - done < 1024 ? total - done : 1024;
        if (n <= 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            for (int c = 0; c < channels; ++c)
                for (long i = 0; i < n; ++i)
                    buffer[c][i] = float(amplitude * std::sin(2.0 * M_PI * frequency * (1.0 + c / 4.0) *
                                                              double(done + i) / double(rate)));
            vorbis_analysis_wrote(&vd, int(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (!eos && ogg_stream_pageout(&os, &page)) {
                    std::fwrite(page.header, 1, page.header_len, out);
                    std::fwrite(page.body, 1, page.body_len, out);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    std::fclose(out);
    return 0;
}
