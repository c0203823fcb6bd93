/* Run once when the build is configured: prints the file patterns of the
   kinds whose demuxer this FFmpeg build has, for the default configuration
   to send them to MediaCheck. A kind that FFmpeg cannot read stays
   unlisted. */
#include <libavformat/avformat.h>
#include <stdio.h>

int main(void) {
  static const struct {
    const char* demuxer;
    const char* patterns;
  } kinds[] = {
      {"ogg", "*.ogv *.spx"},
      {"aiff", "*.aifc"},
      {"mov", "*.3g2"},
      {"asf", "*.asf"},
      {"mpegvideo", "*.mpv"},
      {"mpc", "*.mpc"},
      {"tta", "*.tta"},
      {"dsf", "*.dsf"},
      {"gsm", "*.gsm"},
      {"g722", "*.g722"},
      /* Camcorder, Blu-ray and TV recordings, DVD rips. */
      {"mpegts", "*.ts *.m2ts *.mts *.trp *.tp"},
      {"mpeg", "*.vob"},
      {"caf", "*.caf"},
      {"eac3", "*.eac3"},
      {"avi", "*.divx"},
      {"mov", "*.f4v *.m4r"},
      {"rm", "*.rm *.rmvb"},
      {"mp3", "*.mpa"},
      {"ogg", "*.ogm"},
      {"w64", "*.w64"},
      {"au", "*.au"},
      {"dv", "*.dv"},
  };
  const char* separator = "";
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    if (av_find_input_format(kinds[i].demuxer) != NULL) {
      printf("%s%s", separator, kinds[i].patterns);
      separator = " ";
    }
  }
  /* Tracker modules, through either library FFmpeg may be built with. */
  if (av_find_input_format("libopenmpt") != NULL ||
      av_find_input_format("libmodplug") != NULL) {
    printf("%s*.mod *.xm *.it *.s3m", separator);
  }
  return 0;
}
