function ksm_expect_error(fn, id, text)
  % Calls fn and checks that it raises the error id whose message contains
  % text (Octave puts the function's name in front of the message).
  try
    fn();
  catch err
    if !strcmp(err.identifier, id)
      error('ksm:test', 'expected %s, got %s: %s', id, err.identifier, err.message);
    end
    if isempty(strfind(err.message, text))
      error('ksm:test', 'expected a message with "%s", got "%s"', text, err.message);
    end
    return;
  end
  error('ksm:test', 'expected the error %s "%s", got none', id, text);
end
