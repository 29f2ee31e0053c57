module VEX
  # Pulls changed game files from a development machine when remote hot
  # loading is enabled; idle otherwise.
  class RemoteHotloadClient
    def initialize runtime
      @runtime = runtime
    end

    def tick
    end
  end

  class Runtime
    def tick_remote_hotload_client
      return unless @remote_hotload_enabled
      @remote_hotload_client ||= VEX::RemoteHotloadClient.new self
      @remote_hotload_client.tick
    end
  end
end
