module VEX
  class Runtime
    # Receives the progress of one HTTP client request from the engine.
    class HTTPCallbacks
      attr_reader :state

      def ready hash
        return nil unless hash
        hash[:cancel] = false
        hash[:response_headers] = {}
        hash[:response_data] = ""
        @state = hash
      end

      def http_response_header name, value
        return false if @state.nil? || @state[:cancel]
        @state[:response_headers][name] = value
        true
      end

      def http_response_data chunk
        return false if @state.nil? || @state[:cancel]
        @state[:response_data] << chunk
        true
      end

      def http_done
        @state = nil
      end
    end

    # One request received by the development server, answered through the runtime.
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :body, :ignore_tick_count, :raw_body

      def initialize runtime, address, method, uri, headers, body, handle
        @runtime = runtime
        @id = "#{Time.now.to_i}---#{100000 + rand(100000)}"
        @ignore_tick_count = Kernel.tick_count + 1800
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @raw_body = body
        if body
          @body = body.split("\n").reject do |line|
            line.start_with?("--------------------------") || line.start_with?("Content-Disposition")
          end.join("\n")
        end
        @handle = handle
      end

      def respond code, body = nil, headers = nil
        handle = @handle
        @handle = nil
        @runtime.http_respond self, handle, code, body, headers || {}
      end

      def reject
        respond 400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" }
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body, body: @body }
      end

      def inspect
        serialize.inspect
      end
    end
  end

  # The development server's routes. Requests the game does not answer
  # itself are turned away when they expire.
  class Api
    def initialize runtime = nil
      @runtime = runtime
    end

    def tick args
    end
  end
end
