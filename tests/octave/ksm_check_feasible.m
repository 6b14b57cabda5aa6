function ksm_check_feasible(m, x, tol)
  % Recomputes rows, bounds and integrality of x in the model structure m.
  A = m.A; n = columns(A); mrows = rows(A);
  if isfield(m, 'rhs'), rhs = m.rhs(:); else rhs = zeros(mrows, 1); end
  if isfield(m, 'sense'), s = m.sense(:); else s = repmat('<', mrows, 1); end
  if numel(s) == 1, s = repmat(s, mrows, 1); end
  if isfield(m, 'lb'), lb = m.lb(:); else lb = zeros(n, 1); end
  if isfield(m, 'ub'), ub = m.ub(:); else ub = inf(n, 1); end
  ax = A * x(:);
  for i = 1:mrows
    switch s(i)
      case '<', ksm_check(ax(i) <= rhs(i) + tol, 'row %d violated', i);
      case '>', ksm_check(ax(i) >= rhs(i) - tol, 'row %d violated', i);
      otherwise, ksm_check(abs(ax(i) - rhs(i)) <= tol, 'row %d violated', i);
    end
  end
  ksm_check(all(x(:) >= lb - tol) && all(x(:) <= ub + tol), 'bounds violated');
  if isfield(m, 'vtype')
    v = m.vtype(:); if numel(v) == 1, v = repmat(v, n, 1); end
    int = v == 'I' | v == 'B';
    ksm_check(all(abs(x(int) - round(x(int))) <= tol), 'integrality violated');
  end
end
