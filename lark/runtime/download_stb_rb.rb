module VEX
  class Runtime
    # The library download step. It fetches and runs nothing: code taken over
    # plain HTTP and loaded into the game would run whatever the network
    # handed over. Games that want a helper library ship it in their folder.
    module DownloadStbRb
      def download_stb_rb url = nil, file_name = nil
        log_warn "* WARNING: Downloading libraries is not supported; put #{file_name || "the library"} in the game's folder instead.", "Engine"
        nil
      end

      def tick_download_stb_rb
      end
    end
  end
end
