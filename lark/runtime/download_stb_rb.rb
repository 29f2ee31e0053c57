module VEX
  class Runtime
    # Fetching the optional stb helper library over HTTP. Nothing is fetched
    # unless a game asks for it; the per-frame step only follows a running
    # download.
    module DownloadStbRb
      def download_stb_rb url, file_name
        @download_stb_rb = { url: url, file_name: file_name, request: http_get(url) }
      end

      def tick_download_stb_rb
        download = @download_stb_rb
        return unless download && download[:request]
        request = download[:request]
        return unless request[:complete]
        if request[:http_response_code] == 200
          write_file download[:file_name], request[:response_data]
          log_info "* INFO: #{download[:file_name]} downloaded.", "Engine"
        else
          log_warn "* WARNING: Downloading #{download[:url]} failed (#{request[:http_response_code]}).", "Engine"
        end
        @download_stb_rb = nil
      end
    end
  end
end
