function ksm_check(cond, varargin)
  % Fails the test script with the formatted message unless cond holds.
  if !cond
    error('ksm:test', varargin{:});
  end
end
